// Adapters' lock files on POSIX systems: a write lock on the file's first
// byte, taken with fcntl. The kernel drops it when the process ends, and
// F_GETLK names the process that holds it.
//
// Each process records its name once per lock file, in a slot of 64 bytes
// chosen by its process id ("PID NAME", padded with spaces), so that taking
// the lock stays one system call and the file stays small.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/InterprocessLock.h"

namespace Korvane::Ravlon::platform {

namespace {

constexpr off_t kRecordSize = 64;
constexpr off_t kRecordSlots = 1024;

std::atomic<unsigned> generation{0};

void forked() { generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library loads, before any lock file is opened.
[[maybe_unused]] const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, forked);
    return true;
}();

off_t recordOffset(pid_t pid) { return kRecordSize * (1 + static_cast<off_t>(pid) % kRecordSlots); }

// Byte 0 is the lock; byte 1 holds a shared lock of each process waiting.
struct flock byteAt(off_t at, short type) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = at;
    region.l_len = 1;
    return region;
}
struct flock firstByte(short type) {
    return byteAt(0, type);
}
struct flock waitingByte(short type) {
    return byteAt(1, type);
}

class PosixInterprocessLock final : public InterprocessLock {
public:
    explicit PosixInterprocessLock(int fd) : fd_(fd) { writeRecord(); }
    ~PosixInterprocessLock() override { ::close(fd_); }
    PosixInterprocessLock(const PosixInterprocessLock&) = delete;
    PosixInterprocessLock& operator=(const PosixInterprocessLock&) = delete;

    bool tryLock() noexcept override {
        struct flock region = firstByte(F_WRLCK);
        return ::fcntl(fd_, F_SETLK, &region) == 0;
    }

    void unlock() noexcept override {
        struct flock region = firstByte(F_UNLCK);
        ::fcntl(fd_, F_SETLK, &region);
    }

    void announceWaiting(bool waiting) noexcept override {
        struct flock region = waitingByte(waiting ? F_RDLCK : F_UNLCK);
        ::fcntl(fd_, F_SETLK, &region);
    }

    bool othersWaiting() noexcept override {
        // F_GETLK reports the locks of other processes only.
        struct flock region = waitingByte(F_WRLCK);
        return ::fcntl(fd_, F_GETLK, &region) == 0 && region.l_type != F_UNLCK;
    }

    std::optional<AdapterLockHolder> holder() override {
        struct flock region = firstByte(F_WRLCK);
        if (::fcntl(fd_, F_GETLK, &region) != 0 || region.l_type == F_UNLCK) return std::nullopt;
        AdapterLockHolder holder;
        holder.pid = region.l_pid;
        holder.program = recordedName(region.l_pid);
        return holder;
    }

private:
    void writeRecord() {
        const std::string name = lockName();
        char record[kRecordSize];
        std::memset(record, ' ', sizeof record);
        const int length = std::snprintf(record, sizeof record, "%lld %s",
                                         static_cast<long long>(::getpid()), name.c_str());
        if (length < 0) return;
        const auto used =
            std::min<std::size_t>(static_cast<std::size_t>(length), sizeof record - 1);
        record[used] = ' ';
        record[sizeof record - 1] = '\n';
        // A record that cannot be written only leaves the name unknown.
        [[maybe_unused]] const ssize_t written =
            ::pwrite(fd_, record, sizeof record, recordOffset(::getpid()));
    }

    // The name in the pid's slot, when that slot is the pid's own.
    std::string recordedName(pid_t pid) const {
        char record[kRecordSize];
        const ssize_t got = ::pread(fd_, record, sizeof record, recordOffset(pid));
        if (got != kRecordSize) return {};
        const std::string_view text(record, sizeof record - 1);
        const auto space = text.find(' ');
        long long recorded = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + space, recorded);
        if (space == std::string_view::npos || error != std::errc{} || recorded != pid) return {};
        std::string_view name = text.substr(space + 1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        return std::string(name);
    }

    int fd_;
};

}  // namespace

std::unique_ptr<InterprocessLock> openInterprocessLock(const std::filesystem::path& directory,
                                                       std::string_view key) {
    const std::filesystem::path file = directory / lockFileName(key);
    // O_NOFOLLOW: a link planted in a shared directory is not followed.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixInterprocessLock>(fd);
}

std::string defaultLockName() {
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return {};
#endif
}

unsigned processGeneration() noexcept { return generation.load(std::memory_order_relaxed); }

}  // namespace Korvane::Ravlon::platform
