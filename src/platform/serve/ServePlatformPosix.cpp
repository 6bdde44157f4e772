// serve's platform on POSIX systems: getrandom, the file's owner and mode
// bits from fstat of the open file, setrlimit.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/serve/ServePlatform.h"

namespace Korvane::Ravlon::platform {

// Fills the span piece by piece, since getrandom may return fewer bytes than asked for. `got`
// counts what is already in place, and a call interrupted by a signal is simply repeated. An empty
// span succeeds without a call.
bool randomBytes(std::span<unsigned char> bytes, std::string& error) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

PrivateFile readPrivateFile(const std::string& path, std::size_t limit) {
    PrivateFile file;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.refusal = std::string("cannot be read: ") + std::strerror(errno);
        return file;
    }
    // What is checked is the file that is read (fstat of the open file).
    struct stat info {};
    std::string text;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The content is read before owner and mode are judged, but it reaches the caller only through
    // the last branch below; a refused file leaves `text` unset.
    if (regular) {
        std::array<char, 512> chunk{};
        ssize_t n = 0;
        // Each read asks for no more than what is left: with a limit of 600, full reads take 512
        // and then 88 bytes.
        while (text.size() < limit &&
               (n = read(fd, chunk.data(), std::min(chunk.size(), limit - text.size()))) > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (!regular) {
        file.refusal = "is not a regular file";
    } else if (info.st_uid != geteuid()) {
        file.refusal = "is not owned by the user running ravlon serve";
    } else if ((info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0) {
        file.refusal =
            "is readable or writable by group or others; make it private: chmod 600 " + path;
    } else {
        file.text = std::move(text);
    }
    return file;
}

void raiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    const auto want = static_cast<rlim_t>(wanted);
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= want) return;
    // The hard limit caps the request: wanting 4096 with a soft limit of 1024 and a hard one of
    // 2048 gives 2048.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    // The result is ignored: if the call fails, the old soft limit stays in force.
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace Korvane::Ravlon::platform
