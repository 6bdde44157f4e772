// Adapters' lock files on Windows: an exclusive LockFileEx on one byte far
// past the file's records, which the system drops when the process ends.
// Windows does not say who holds a byte range, so the holder writes "PID
// NAME" into the file's first 64 bytes when it takes the lock; another
// process reads them only while the lock is held, so they are the holder's.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/InterprocessLock.h"

namespace Korvane::Ravlon::platform {

namespace {

constexpr DWORD kRecordSize = 64;
// The locked byte: beyond any record, so reading the holder's record is
// never refused by the lock itself.
constexpr DWORD kLockedByteHigh = 1;

class WindowsInterprocessLock final : public InterprocessLock {
public:
    explicit WindowsInterprocessLock(HANDLE file) : file_(file) {}
    ~WindowsInterprocessLock() override { CloseHandle(file_); }
    WindowsInterprocessLock(const WindowsInterprocessLock&) = delete;
    WindowsInterprocessLock& operator=(const WindowsInterprocessLock&) = delete;

    bool tryLock() noexcept override {
        if (!lockByte()) return false;
        writeRecord();
        return true;
    }

    void unlock() noexcept override {
        OVERLAPPED at{};
        at.OffsetHigh = kLockedByteHigh;
        UnlockFileEx(file_, 0, 1, 0, &at);
    }

    // Waiting is a shared lock on the byte after the lock's own.
    void announceWaiting(bool waiting) noexcept override {
        OVERLAPPED at{};
        at.Offset = 1;
        at.OffsetHigh = kLockedByteHigh;
        if (waiting && !waiting_) {
            waiting_ = LockFileEx(file_, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
        } else if (!waiting && waiting_) {
            UnlockFileEx(file_, 0, 1, 0, &at);
            waiting_ = false;
        }
    }

    // Windows does not tell whose lock refuses a probe, so a process that
    // waits itself cannot see others wait beside it: it answers no.
    bool othersWaiting() noexcept override {
        if (waiting_) return false;
        OVERLAPPED at{};
        at.Offset = 1;
        at.OffsetHigh = kLockedByteHigh;
        if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ==
            0)
            return true;
        UnlockFileEx(file_, 0, 1, 0, &at);
        return false;
    }

    std::optional<AdapterLockHolder> holder() override {
        // Free: nobody holds it (the probe gives it straight back).
        if (lockByte()) {
            unlock();
            return std::nullopt;
        }
        char record[kRecordSize];
        OVERLAPPED at{};
        DWORD got = 0;
        if (!ReadFile(file_, record, kRecordSize, &got, &at) || got != kRecordSize)
            return AdapterLockHolder{};
        const std::string_view text(record, kRecordSize - 1);
        const auto space = text.find(' ');
        AdapterLockHolder holder;
        if (space == std::string_view::npos) return holder;
        long long pid = 0;
        if (std::from_chars(text.data(), text.data() + space, pid).ec != std::errc{}) return holder;
        holder.pid = pid;
        std::string_view name = text.substr(space + 1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        holder.program = std::string(name);
        return holder;
    }

private:
    bool lockByte() noexcept {
        OVERLAPPED at{};
        at.OffsetHigh = kLockedByteHigh;
        return LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &at) != 0;
    }

    void writeRecord() noexcept {
        const std::string name = lockName();
        char record[kRecordSize];
        std::memset(record, ' ', sizeof record);
        const int length =
            std::snprintf(record, sizeof record, "%lu %s",
                          static_cast<unsigned long>(GetCurrentProcessId()), name.c_str());
        if (length < 0) return;
        record[std::min<std::size_t>(static_cast<std::size_t>(length), sizeof record - 1)] = ' ';
        record[sizeof record - 1] = '\n';
        OVERLAPPED at{};
        DWORD written = 0;
        // A record that cannot be written only leaves the name unknown.
        WriteFile(file_, record, kRecordSize, &written, &at);
    }

    HANDLE file_;
    bool waiting_ = false;
};

}  // namespace

std::unique_ptr<InterprocessLock> openInterprocessLock(const std::filesystem::path& directory,
                                                       std::string_view key) {
    const std::filesystem::path file = directory / lockFileName(key);
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted in a shared folder is opened
    // as itself, and refused below for not being a plain file.
    HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<WindowsInterprocessLock>(handle);
}

std::string defaultLockName() {
    char path[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, n < MAX_PATH ? n : 0);
    const auto slash = program.find_last_of("\\/");
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// Windows has no fork: a process's locks are its own from start to end.
unsigned processGeneration() noexcept { return 0; }

}  // namespace Korvane::Ravlon::platform
