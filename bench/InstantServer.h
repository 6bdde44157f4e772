// A server object opened over the instant adapter, as the benchmarks use it.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "InstantUsbIo.h"
#include "Measure.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::bench {

// Each benchmark makes one operation before its loop and checks its status,
// which also shows that the open succeeded.
struct InstantServer {
    // lockFile: the adapter is listed as shared between processes, so each
    // operation also takes its lock file.
    explicit InstantServer(std::int32_t pecOption = 0, bool lockFile = false)
        : adapter(std::make_shared<InstantUsbIo>()), server(adapter) {
        adapter->setShared(lockFile);
        (void)server.OpenPort();  // the instant adapter is always there
        server.setPecOption(pecOption);
    }

    std::shared_ptr<InstantUsbIo> adapter;
    Ravlon server;
};

// Marks the benchmark as failed when an operation did not succeed.
inline bool expectSuccess(benchmark::State& state, Status status, const char* what) {
    if (status == Successful) return true;
    fail(state, what);
    return false;
}

}  // namespace Korvane::Ravlon::bench
