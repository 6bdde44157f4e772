// The two process-wide locks, shared by every server object, and the one
// guard that takes the operation lock.
//
// The operation lock (MonitorObject) is held for the whole of each guarded
// operation, and for the whole life of an ExclusiveBus: a thread that holds
// it already runs its operations under that one hold instead of taking it
// again, so several operations can travel as one unit (a PAGE write and the
// reads after it). The batch flush lock (MonitorObjectII) is held while the
// batch frame is sent; when both are held, the operation lock is taken first.
#pragma once

#include <mutex>

namespace Korvane::Ravlon::internal {

// MonitorObject: serialises the guarded operations of all server objects.
std::mutex& operationLock() noexcept;
// MonitorObjectII: held while the batch frame is flushed.
std::mutex& batchFlushLock() noexcept;

// One hold of the operation lock by this thread: only the outermost hold of
// a thread locks and unlocks it, so a thread inside an ExclusiveBus does not
// wait for itself.
void enterOperationLock();
void leaveOperationLock() noexcept;

// Holds the operation lock for its scope.
class OperationHold {
public:
    OperationHold() { enterOperationLock(); }
    ~OperationHold() { leaveOperationLock(); }
    OperationHold(const OperationHold&) = delete;
    OperationHold& operator=(const OperationHold&) = delete;
};

}  // namespace Korvane::Ravlon::internal
