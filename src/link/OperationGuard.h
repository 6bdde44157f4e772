// The guarded operation: every public operation that touches the adapter runs
// inside one. It holds the process-wide operation lock (MonitorObject) for the
// whole operation (or runs under its thread's ExclusiveBus), opens the adapter
// on demand when the tested handle holds -1 (0 means "never opened" and does
// not open), and hands the caller only Successful or Failed.
#pragma once

#include "link/BusLocks.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class OperationGuard {
public:
    OperationGuard(Ravlon& server, Ravlon::TestedHandle handle)
        : ready_(openIfClosed(server, handle)) {}

    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

    // False when the open on demand was needed and failed.
    bool ready() const noexcept { return ready_; }

    // What a guarded operation reports for a builder's status.
    static constexpr Status collapse(Status s) noexcept {
        return (s == Successful || s == Bundle) ? Successful : Failed;
    }

private:
    static bool openIfClosed(Ravlon& server, Ravlon::TestedHandle handle) {
        const std::intptr_t h =
            handle == Ravlon::TestedHandle::Read ? server.m_hUSBRead : server.m_hUSBWrite;
        return h != -1 || server.OpenPort() == Successful;
    }

    internal::OperationHold hold_;
    bool ready_;
};

// Runs work() (which returns a builder's Status) as a guarded operation. A
// failure raised inside the work becomes Failed; the lock is released on
// every path.
template <class Work>
Status Ravlon::guarded(TestedHandle handle, Work&& work) noexcept {
    try {
        OperationGuard guard(*this, handle);
        if (!guard.ready()) return Failed;
        return OperationGuard::collapse(work());
    } catch (...) {
        return Failed;
    }
}

}  // namespace Korvane::Ravlon
