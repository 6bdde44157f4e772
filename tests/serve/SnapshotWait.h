// Waiting, bounded, for the poller to publish a snapshot that satisfies a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "SampleStore.h"

namespace Korvane::Ravlon::serve {

// The first snapshot published that satisfies `test`; after 10 s a test
// failure and the latest snapshot.
template <class Test>
SnapshotPtr waitForSnapshot(SampleStore& store, Test test) {
    using namespace std::chrono_literals;
    std::uint64_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (SnapshotPtr s = store.waitNewer(seen, 200ms)) {
            seen = s->sequence;
            if (test(*s)) return s;
        }
    }
    ADD_FAILURE() << "no such snapshot within 10 s";
    return store.latest();
}

}  // namespace Korvane::Ravlon::serve
