// The process-wide locks. std::mutex has a constant initialiser, so both exist
// before the first server object is made.
#include "link/BusLocks.h"

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace internal {

namespace {
// MonitorObject: the guarded operations of all server objects.
std::mutex operationMutex;
// MonitorObjectII: the sending of a batch frame (a flush), on any server object.
std::mutex batchFlushMutex;
// How many holds of the operation lock this thread has open.
// Initial-exec: a plain load from the thread pointer, with no lookup call.
[[gnu::tls_model("initial-exec")]] thread_local unsigned operationHolds = 0;
}  // namespace

std::mutex& operationLock() noexcept { return operationMutex; }
std::mutex& batchFlushLock() noexcept { return batchFlushMutex; }

void enterOperationLock() {
    if (operationHolds == 0) operationMutex.lock();
    ++operationHolds;
}

void leaveOperationLock() noexcept {
    if (--operationHolds == 0) operationMutex.unlock();
}

}  // namespace internal

ExclusiveBus::ExclusiveBus(Ravlon& server) : server_(server) { internal::enterOperationLock(); }

ExclusiveBus::~ExclusiveBus() { internal::leaveOperationLock(); }

}  // namespace Korvane::Ravlon
