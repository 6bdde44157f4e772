// The adapters' lock files on Windows. A LockFileEx lock belongs to the
// handle that took it, so two locks of one key in one process already
// exclude each other as two processes do; the holder's record names this
// process.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/InterprocessLock.h"

namespace Korvane::Ravlon::platform {
namespace {

struct NativeLock : ::testing::Test {
    std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                      ("ravlon-lock-test-" + std::to_string(GetCurrentProcessId()));
    void SetUp() override { std::filesystem::create_directories(directory); }
    void TearDown() override { std::filesystem::remove_all(directory); }
};

TEST_F(NativeLock, OneHolderAtATimeAndTheOtherSeesWhoHoldsIt) {
    setLockName("lock test");
    const auto first = openInterprocessLock(directory, "SER-1");
    const auto second = openInterprocessLock(directory, "SER-1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->holder().has_value());
    ASSERT_TRUE(first->tryLock());
    EXPECT_FALSE(second->tryLock());
    const auto holder = second->holder();
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, static_cast<std::int64_t>(GetCurrentProcessId()));
    EXPECT_EQ(holder->program, "lock test");
    EXPECT_FALSE(first->othersWaiting());
    second->announceWaiting(true);
    EXPECT_TRUE(first->othersWaiting());
    second->announceWaiting(false);
    EXPECT_FALSE(first->othersWaiting());
    first->unlock();
    EXPECT_FALSE(second->holder().has_value());
    EXPECT_TRUE(second->tryLock());
    EXPECT_FALSE(first->tryLock());
    second->unlock();
}

TEST_F(NativeLock, KeysDoNotShareALockAndAFolderIsNoLockFile) {
    const auto a = openInterprocessLock(directory, "SER-A");
    const auto b = openInterprocessLock(directory, "SER-B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->tryLock());
    EXPECT_TRUE(b->tryLock());
    std::filesystem::create_directory(directory / lockFileName("taken"));
    EXPECT_EQ(openInterprocessLock(directory, "taken"), nullptr);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
