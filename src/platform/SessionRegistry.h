// The sessions opened per device path, so that both pipes of one adapter,
// and a later open of the same adapter, share one opened device.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AdapterBackend.h"

namespace Korvane::Ravlon::platform {

// Not locked: the hardware layer uses it under its open lock.
class SessionRegistry {
public:
    // The open session for `path`, or nullptr. A session whose device has
    // gone is not handed out again: the adapter is opened afresh instead.
    std::shared_ptr<DeviceSession> live(std::string_view path) {
        prune();
        for (const auto& [known, session] : entries_) {
            if (known == path) return session.lock();
        }
        return nullptr;
    }

    void remember(std::string path, const std::shared_ptr<DeviceSession>& session) {
        prune();
        entries_.emplace_back(std::move(path), session);
    }

private:
    // Drops sessions that every handle has closed and sessions that have gone.
    void prune() {
        std::erase_if(entries_, [](const auto& entry) {
            const auto session = entry.second.lock();
            return !session || session->gone();
        });
    }

    std::vector<std::pair<std::string, std::weak_ptr<DeviceSession>>> entries_;
};

}  // namespace Korvane::Ravlon::platform
