// The guarded operation: every public operation that touches the adapter runs
// inside one. It holds the process-wide operation lock (MonitorObject) for the
// whole operation (or runs under its thread's ExclusiveBus), opens the adapter
// on demand when the tested handle holds -1 (0 means "never opened" and does
// not open), holds the open adapter's lock meanwhile (Busy when another
// process kept it past the lock timeout), and hands the caller only
// Successful or Failed. The status it collapsed is kept for getLastStatus().
#pragma once

#include <atomic>

#include "link/BusLocks.h"
#include "link/Link.h"
#include "operations/Operations.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

class OperationGuard {
public:
    OperationGuard(Link& link, TestedHandle handle)
        : link_(link), opened_(link.closed(handle) ? link.open(false, &adapterHold_) : Successful) {
        if (opened_ == Successful && !adapterHold_.held()) opened_ = link.holdAdapter(adapterHold_);
    }
    ~OperationGuard() {
        adapterHold_.release();
        link_.afterHold();
    }

    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

    // False when the open on demand was needed and failed, or the adapter's
    // lock was not to be had.
    bool ready() const noexcept { return opened_ == Successful; }
    // What the open on demand (or the wait for the lock) returned;
    // Successful when neither was needed.
    Status opened() const noexcept { return opened_; }

    // What a guarded operation reports for a builder's status.
    static constexpr Status collapse(Status s) noexcept {
        return (s == Successful || s == Bundle) ? Successful : Failed;
    }

private:
    // The operation lock is taken first, so that the open runs under it too.
    internal::OperationHold hold_;
    Link& link_;
    AdapterLockHold adapterHold_;  // released before the operation lock
    Status opened_;
};

// Runs work() (which returns a builder's Status) as a guarded operation. A
// failure raised inside the work becomes Failed; the lock is released on
// every path. The status before the collapse (the open's when it failed) is
// kept as the last status.
template <class Work>
Status Operations::guarded(TestedHandle handle, Work&& work) noexcept {
    try {
        OperationGuard guard(link_, handle);
        const Status detailed = guard.ready() ? work() : guard.opened();
        lastStatus_.store(detailed, std::memory_order_relaxed);
        return OperationGuard::collapse(detailed);
    } catch (...) {
        lastStatus_.store(Failed, std::memory_order_relaxed);
        return Failed;
    }
}

}  // namespace Korvane::Ravlon::internal
