// The process-wide locks. std::mutex has a constant initialiser, so both exist
// before the first server object is made.
#include "link/BusLocks.h"

#include "link/AdapterLock.h"
#include "operations/Server.h"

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

// The adapter's lock is taken under the operation lock, as a guarded
// operation takes it, and let go before it.
ExclusiveBus::ExclusiveBus(Ravlon& server) : server_(server) {
    internal::enterOperationLock();
    internal::Link& link = server_.server_->link;
    try {
        internal::AdapterLockHold hold;
        if (link.closed(internal::TestedHandle::Read)) {
            const Status opened = link.open(false, &hold);
            // An adapter that could not be opened is the operations' to report.
            if (opened == Busy) status_ = Busy;
            if (opened != Successful) return;
        }
        if (!hold.held()) status_ = link.holdAdapter(hold);
        adapterLock_ = hold.detach();
    } catch (...) {
        status_ = Failed;
    }
}

ExclusiveBus::~ExclusiveBus() {
    if (adapterLock_) adapterLock_->leave();
    server_.server_->link.afterHold();
    internal::leaveOperationLock();
}

}  // namespace Korvane::Ravlon
