// The operating system's part of an adapter's lock: one lock file that every
// process on the host sees.
//
// A lock file lives in the runtime directory and is named after its key (the
// adapter's serial number, or its path where it has none). The lock is one
// the kernel drops when its process ends, however it ends, so a crash leaves
// nothing stale behind. The file also records, per process that uses it, the
// name the process gave itself, so that a process that waits can say who
// holds the adapter.
//
// The lock is per process: the callers above count the holds of the threads
// and server objects of one process (link/AdapterLock.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ravlon/Adapters.h"

namespace Korvane::Ravlon::platform {

class InterprocessLock {
public:
    virtual ~InterprocessLock() = default;
    // Takes the lock if no other process holds it: one system call. False
    // when another process holds it.
    virtual bool tryLock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    // The process holding the lock now, as far as the system tells.
    virtual std::optional<AdapterLockHolder> holder() = 0;

    // A process that waits for the lock says so while it waits, so that the
    // holder, letting go, lets it in before it takes the lock again: without
    // that, a process that takes the lock in a tight loop would keep every
    // waiter out (the kernel hands a freed lock to whoever asks first).
    virtual void announceWaiting(bool waiting) noexcept = 0;
    // Whether another process says it waits: one system call.
    virtual bool othersWaiting() noexcept = 0;
};

// Where lock files are made: $XDG_RUNTIME_DIR, else /run/lock, else the
// temporary directory (the first that exists and is a directory).
std::filesystem::path lockDirectory();

// The file name of the key's lock file: the key with every byte outside
// [A-Za-z0-9._-] written as %XX, so that different keys never share a file
// and no key leaves the directory.
std::string lockFileName(std::string_view key);

// Opens (creating it if needed) the lock file of `key` in `directory`;
// nullptr when it cannot be opened.
std::unique_ptr<InterprocessLock> openInterprocessLock(const std::filesystem::path& directory,
                                                       std::string_view key);

// The name recorded for this process in the lock files it opens: the
// system's name of the program (defaultLockName) until setLockName.
void setLockName(std::string_view name);
std::string lockName();
std::string defaultLockName();

// Changes in a child process made by fork: the child holds none of the locks
// its parent held, although it has a copy of the parent's bookkeeping of
// them. A plain load, so that checking it costs nothing per hold.
unsigned processGeneration() noexcept;

}  // namespace Korvane::Ravlon::platform
