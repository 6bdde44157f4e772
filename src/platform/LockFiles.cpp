// Where adapters' lock files live and what they are called.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/InterprocessLock.h"

namespace Korvane::Ravlon::platform {

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

bool keptAsIs(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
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
