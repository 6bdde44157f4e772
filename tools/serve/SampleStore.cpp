/*
 * Passes snapshots from the publishing thread to readers, with one mutex over the ring, the newest
 * snapshot, the event log and the closed flag. publish() updates them together, then wakes the
 * threads in waitNewer(); close() wakes them for good.
 */
#include "SampleStore.h"

#include <algorithm>

namespace Korvane::Ravlon::serve {

// At least one slot, so the modulo by ring_.size() never divides by zero.
SampleStore::SampleStore(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void SampleStore::publish(SnapshotPtr snapshot) {
    {
        std::lock_guard lock(mutex_);
        latest_ = snapshot;
        events_.insert(events_.end(), snapshot->events.begin(), snapshot->events.end());
        while (events_.size() > kEventsKept) events_.pop_front();
        // The move empties snapshot, so it must follow the lines that read it.
        ring_[next_] = std::move(snapshot);
        next_ = (next_ + 1) % ring_.size();
        count_ = std::min(count_ + 1, ring_.size());
    }
    published_.notify_all();
}

SnapshotPtr SampleStore::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::vector<SnapshotPtr> SampleStore::history() const {
    std::lock_guard lock(mutex_);
    std::vector<SnapshotPtr> result;
    result.reserve(count_);
    // With 5 slots, next_ 2 and count_ 3, first is (2 + 5 - 3) % 5 = 4 and the slots are read 4,
    // 0, 1. Adding the size before subtracting keeps the unsigned value from wrapping.
    const std::size_t first = (next_ + ring_.size() - count_) % ring_.size();
    for (std::size_t i = 0; i < count_; ++i) result.push_back(ring_[(first + i) % ring_.size()]);
    return result;
}

std::vector<Event> SampleStore::events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

SnapshotPtr SampleStore::waitNewer(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // A reader that fell behind gets the newest snapshot and skips those between.
    const bool ready = published_.wait_for(
        lock, timeout, [&] { return closed_ || (latest_ && latest_->sequence > seen); });
    if (!ready || closed_) return nullptr;
    return latest_;
}

void SampleStore::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}

bool SampleStore::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace Korvane::Ravlon::serve
