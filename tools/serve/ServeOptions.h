// The command line of `ravlon serve`, checked: where to listen, how often to
// poll, how long a window to keep, and whether writes are allowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Ravlon::serve {

struct ServeOptions {
    std::vector<std::string> addresses;
    // serve's own --adapter, repeated: the adapters served (empty: the
    // tool's --adapter, as every command takes it).
    std::vector<std::string> adapters;
    std::string listen = "127.0.0.1:8080";
    std::string interval = "1s";
    std::string window = "5m";
    bool allowRemote = false;
    bool allowWrites = false;
    std::string tokenFile;
    std::vector<std::string> allowHosts;
};

struct ServePlan {
    std::vector<std::uint8_t> addresses;
    std::string host;
    int port = 0;
    std::chrono::milliseconds interval{1000};
    std::size_t historyLength = 0;  // polls kept in the window
    bool writes = false;
    std::string tokenFile;
    std::vector<std::string> allowHosts;
};

// A duration: a number with an optional unit ms, s, m or h (seconds when
// none); a UsageError naming `what` otherwise.
std::chrono::milliseconds parseDuration(const std::string& text, const std::string& what);

// Checks the options; a UsageError for anything that does not fit, such as
// a non-loopback --listen without --allow-remote.
ServePlan planServe(const ServeOptions& options);

}  // namespace Korvane::Ravlon::serve
