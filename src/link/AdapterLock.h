// An adapter's lock as one process shares it: every server object of the
// process on that adapter, and every thread, takes holds of the one object,
// and only the first hold takes the lock file (the platform's part,
// platform/InterprocessLock.h), the last one releasing it. Within the process
// the operation lock already serialises the operations; this lock keeps
// other processes out meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/InterprocessLock.h"
#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

class AdapterLock {
public:
    explicit AdapterLock(std::unique_ptr<platform::InterprocessLock> file) noexcept
        : file_(std::move(file)), generation_(platform::processGeneration()) {}

    // The process's lock of the adapter with this key (its serial number, or
    // its path): the same object for the same key while anyone holds it;
    // nullptr when its lock file cannot be opened.
    static std::shared_ptr<AdapterLock> forKey(const std::string& key);

    // One more hold. The first waits up to `timeout` for other processes to
    // let go: Busy when they did not (then `holder` says who held it),
    // Successful otherwise.
    Status enter(std::chrono::milliseconds timeout, std::optional<AdapterLockHolder>& holder);
    void leave() noexcept;

    unsigned holds() const;

private:
    // A child made by fork starts with no holds: the parent's stay its own.
    void forgetParentsHolds() noexcept;

    // After letting go with others waiting: waits (a little) until they are
    // in, before taking the lock again.
    void letWaitersIn(std::chrono::milliseconds timeout);

    mutable std::mutex mutex_;
    unsigned holds_ = 0;
    bool othersWaited_ = false;  // someone waited when this process let go
    std::unique_ptr<platform::InterprocessLock> file_;
    unsigned generation_;  // the process generation the holds belong to
};

// One hold of an adapter's lock, released when it ends or with release().
// An empty hold holds nothing (an adapter with no lock, or a wait that ran
// out).
class AdapterLockHold {
public:
    AdapterLockHold() noexcept = default;
    AdapterLockHold(const AdapterLockHold&) = delete;
    AdapterLockHold& operator=(const AdapterLockHold&) = delete;
    AdapterLockHold(AdapterLockHold&& other) noexcept : lock_(std::move(other.lock_)) {}
    AdapterLockHold& operator=(AdapterLockHold&& other) noexcept {
        if (this != &other) {
            release();
            lock_ = std::move(other.lock_);
        }
        return *this;
    }
    ~AdapterLockHold() { release(); }

    // Takes a hold of `lock` (nothing for nullptr); Busy when the wait ran out.
    Status take(std::shared_ptr<AdapterLock> lock, std::chrono::milliseconds timeout,
                std::optional<AdapterLockHolder>& holder);
    // Inline, so that an empty hold (an adapter with no lock file, as the
    // simulator's) costs every operation one test and no call.
    void release() noexcept {
        if (lock_) leave();
    }
    bool held() const noexcept { return lock_ != nullptr; }
    // Hands the hold on: the caller leaves the lock itself.
    std::shared_ptr<AdapterLock> detach() noexcept { return std::move(lock_); }

private:
    void leave() noexcept;

    std::shared_ptr<AdapterLock> lock_;
};

}  // namespace Korvane::Ravlon::internal
