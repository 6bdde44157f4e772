// Adapters' locks shared within the process, and the bounded wait for them.
#include "link/AdapterLock.h"

#include <map>
#include <thread>

namespace Korvane::Ravlon::internal {

namespace {

std::mutex registryMutex;
// Weak: a lock file stays open while some link is bound to it or holds it.
std::map<std::string, std::weak_ptr<AdapterLock>, std::less<>>& registry() {
    static std::map<std::string, std::weak_ptr<AdapterLock>, std::less<>> locks;
    return locks;
}

// The waiter polls the lock file every millisecond, so a lock let go is taken
// soon without spinning.
constexpr std::chrono::milliseconds kPause{1};
// How long a process that let go with others waiting gives them to get in.
constexpr std::chrono::milliseconds kLettingIn{200};

}  // namespace

std::shared_ptr<AdapterLock> AdapterLock::forKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& locks = registry();
    if (auto it = locks.find(key); it != locks.end()) {
        auto live = it->second.lock();
        // A parent's lock object, inherited through fork, holds the parent's
        // file and record; the child opens its own.
        if (live && live->generation_ == platform::processGeneration()) return live;
    }
    auto file = platform::openInterprocessLock(platform::lockDirectory(), key);
    if (!file) return nullptr;
    auto shared = std::make_shared<AdapterLock>(std::move(file));
    locks[key] = shared;
    return shared;
}

Status AdapterLock::enter(std::chrono::milliseconds timeout,
                          std::optional<AdapterLockHolder>& holder) {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetParentsHolds();
    if (holds_ > 0) {
        ++holds_;
        return Successful;
    }
    if (othersWaited_) letWaitersIn(timeout);
    if (file_->tryLock()) {
        ++holds_;
        return Successful;
    }
    file_->announceWaiting(true);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPause);
        if (file_->tryLock()) {
            file_->announceWaiting(false);
            ++holds_;
            return Successful;
        }
    }
    file_->announceWaiting(false);
    holder = file_->holder();
    return Busy;
}

void AdapterLock::letWaitersIn(std::chrono::milliseconds timeout) {
    othersWaited_ = false;
    const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, kLettingIn);
    while (file_->othersWaiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPause);
    }
}

void AdapterLock::forgetParentsHolds() noexcept {
    const unsigned now = platform::processGeneration();
    if (generation_ == now) return;
    generation_ = now;
    holds_ = 0;
}

void AdapterLock::leave() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetParentsHolds();
    if (holds_ == 0) return;
    if (--holds_ > 0) return;
    file_->unlock();
    othersWaited_ = file_->othersWaiting();
}

unsigned AdapterLock::holds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holds_;
}

Status AdapterLockHold::take(std::shared_ptr<AdapterLock> lock, std::chrono::milliseconds timeout,
                             std::optional<AdapterLockHolder>& holder) {
    release();
    if (!lock) return Successful;
    const Status s = lock->enter(timeout, holder);
    if (s == Successful) lock_ = std::move(lock);
    return s;
}

void AdapterLockHold::leave() noexcept {
    lock_->leave();
    lock_.reset();
}

}  // namespace Korvane::Ravlon::internal

namespace Korvane::Ravlon {

void setAdapterLockName(std::string_view name) { platform::setLockName(name); }

}  // namespace Korvane::Ravlon
