// Where adapters' lock files live and what they are called.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/InterprocessLock.h"

namespace Korvane::Ravlon::platform {

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

std::mutex nameMutex;
std::string& storedName() {
    static std::string name = defaultLockName();
    return name;
}

bool keptAsIs(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::filesystem::path lockDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        if (isDirectory(runtime)) return runtime;
    }
    if (isDirectory("/run/lock")) return "/run/lock";
    std::error_code error;
    return std::filesystem::temp_directory_path(error);
}

void setLockName(std::string_view name) {
    // The record holds the pid, a space and the name in 63 bytes, on one line.
    std::string kept(name.substr(0, 40));
    for (char& c : kept) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::lock_guard<std::mutex> lock(nameMutex);
    storedName() = std::move(kept);
}

std::string lockName() {
    std::lock_guard<std::mutex> lock(nameMutex);
    return storedName();
}

std::string lockFileName(std::string_view key) {
    std::string name = "ravlon-adapter-";
    for (const char c : key) {
        // '.' alone or '..' would still stay inside the directory (the prefix
        // comes first), so only bytes outside the set are escaped.
        if (keptAsIs(c)) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    name += ".lock";
    return name;
}

}  // namespace Korvane::Ravlon::platform
