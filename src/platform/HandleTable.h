// Small integer handles for the opened pipes.
//
// Handles count up from 1 and are not reused while the counter has values
// left, so a handle that a caller forgot never comes to name another pipe by
// accident. 0 and -1 are never handed out: callers use them for "never
// opened" and "closed".
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace Korvane::Ravlon::platform {

template <class Entry>
class HandleTable {
public:
    // Stores the entry and returns its handle; -1 only if every positive
    // value is in use.
    std::int32_t add(Entry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t tries = 0; tries < kMaxTries; ++tries) {
            const std::int32_t handle = next_;
            next_ = (next_ == std::numeric_limits<std::int32_t>::max()) ? 1 : next_ + 1;
            if (entries_.try_emplace(handle, std::move(entry)).second) return handle;
        }
        return -1;
    }

    // A copy of the entry, so that it stays valid while a concurrent remove
    // drops the table's own.
    std::optional<Entry> find(std::intptr_t handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(handle);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

    // False for handles the table does not hold (0, -1, closed, foreign).
    bool remove(std::intptr_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.erase(handle) > 0;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

    // Lets tests exercise the wrap-around without two billion opens.
    void restartCountAt(std::int32_t next) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = next > 0 ? next : 1;
    }

private:
    static constexpr std::size_t kMaxTries = std::numeric_limits<std::int32_t>::max();

    mutable std::mutex mutex_;
    std::unordered_map<std::intptr_t, Entry> entries_;
    std::int32_t next_ = 1;
};

}  // namespace Korvane::Ravlon::platform
