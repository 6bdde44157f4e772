// What `ravlon serve` needs of the operating system besides its sockets
// (which Boost.Asio covers): random bytes for its token, a file only the user
// running it can read or change, and enough descriptors for its clients.
// One POSIX and one Windows implementation. The signal that stops the server
// is the tools' own (EndingSignalWait in platform/tool/ToolPlatform.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace Korvane::Ravlon::platform {

// Fills `bytes` from the system's cryptographic generator (getrandom, or
// BCryptGenRandom on Windows); false with `error` filled in when it cannot.
bool randomBytes(std::span<unsigned char> bytes, std::string& error);

// The first `limit` bytes of the file at `path`, provided that it is a
// regular file, its owner is the user running this program and no one else
// is granted any access to it (POSIX: no group or other permission bits;
// Windows: its access list allows no other account or group). Otherwise no
// text, and `refusal` says why, as words that follow the file's name ("is
// not a regular file"). Where the check itself cannot be made, the file is
// refused.
struct PrivateFile {
    std::optional<std::string> text;
    std::string refusal;
};
PrivateFile readPrivateFile(const std::string& path, std::size_t limit);

// Raises the soft limit of open descriptors towards `wanted` (at most the
// hard limit); nothing where the system sets no such limit per process.
void raiseOpenFileLimit(std::size_t wanted);

}  // namespace Korvane::Ravlon::platform
