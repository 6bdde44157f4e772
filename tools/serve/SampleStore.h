// The latest snapshot and a fixed window of the ones before it. The poller
// publishes; any number of HTTP threads read. Readers only ever copy shared
// pointers under the lock, so a slow client never holds up the poller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "Snapshot.h"

namespace Korvane::Ravlon::serve {

class SampleStore {
public:
    explicit SampleStore(std::size_t capacity);

    std::size_t capacity() const { return ring_.size(); }

    void publish(SnapshotPtr snapshot);
    // nullptr before the first poll.
    SnapshotPtr latest() const;
    // Oldest first, at most capacity() snapshots.
    std::vector<SnapshotPtr> history() const;
    // The events of the snapshots published so far, oldest first, the last
    // kEventsKept of them.
    std::vector<Event> events() const;
    static constexpr std::size_t kEventsKept = 1000;

    // A snapshot newer than sequence `seen`, waiting at most `timeout` for
    // one; nullptr on timeout or once closed.
    SnapshotPtr waitNewer(std::uint64_t seen, std::chrono::milliseconds timeout) const;

    // Wakes every waiter for good: the server is stopping.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable published_;
    std::vector<SnapshotPtr> ring_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    SnapshotPtr latest_;
    std::deque<Event> events_;
    bool closed_ = false;
};

}  // namespace Korvane::Ravlon::serve
