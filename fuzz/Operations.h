// Every public operation of the server object as one table, each entry
// drawing its arguments from the fuzzer's input and checking what the
// operation documents: the statuses it may return, the caller's arrays left
// intact outside their bounds, and in bundle mode the result index moving by
// exactly the reads and placeholders queued.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <span>

#include "FuzzedUsbIo.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::fuzzing {

// The caller's side of a run: the server, the input, the bundle result array
// and what the run has queued for it.
struct Caller {
    Caller(Ravlon& s, FuzzedDataProvider& in);

    Ravlon& server;
    FuzzedDataProvider& input;
    Guarded<std::uint32_t> results;
    std::int32_t nextIndex = 0;
    std::int64_t queued = 0;   // entries waiting for an extraction
    bool dropsQueues = false;  // the operation just run drops every entry
    const char* current = "";

    // The read handle is open: a refused batched read answers Failed, not
    // NoUSB, and changes nothing else.
    bool readHandleOpen();
    // A batched read or a placeholder can be queued now.
    bool queueing();
};

// Runs one operation chosen by the input and checks it.
void runOneOperation(Caller& caller, bool withConnection);

// Ends the run: every entry still queued is delivered by one last
// extraction (or counted by clearQueues), and the next guarded operation
// runs, so the lock was released.
void finishRun(Caller& caller);

// Bus transaction kinds: mostly the served ones, sometimes any value.
BusProtocol fuzzedKind(FuzzedDataProvider& in);

}  // namespace Korvane::Ravlon::fuzzing
