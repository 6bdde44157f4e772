// A lock folder of the test process's own. Adapters' lock files are made in
// $XDG_RUNTIME_DIR (else the system's lock folder), named after the adapter's
// serial number: test processes that run side by side with the same serial
// numbers in the system's folder would make each other's adapters busy. This
// points $XDG_RUNTIME_DIR at a new, empty folder while it lives; a second
// process the test starts inherits it with the environment.
//
// Declare it before every object that may hold a lock file open: on Windows
// a folder holding an open file cannot be removed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/ChildProcess.h"
#include "support/Environment.h"

namespace Korvane::Ravlon::testing {

class PrivateLockFolder {
public:
    PrivateLockFolder() : path_(makeScratchFolder("ravlon-locks-")) {
        if (const char* before = std::getenv("XDG_RUNTIME_DIR")) before_ = before;
        setEnvironment("XDG_RUNTIME_DIR", path_.c_str());
    }
    ~PrivateLockFolder() {
        setEnvironment("XDG_RUNTIME_DIR", before_ ? before_->c_str() : nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> before_;
};

}  // namespace Korvane::Ravlon::testing
