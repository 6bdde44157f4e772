// What the adapters' lock files on Windows do that the tests of the lock
// between processes (link/adapter_lock_test.cpp) do not show: a LockFileEx
// lock belongs to the handle that took it, so two handles of one process
// already stand for two processes here.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/InterprocessLock.h"
#include "support/PrivateLockFolder.h"

namespace Korvane::Ravlon::platform {
namespace {

struct NativeLock : ::testing::Test {
    testing::PrivateLockFolder locks;
    std::filesystem::path directory{locks.path()};
};

// Windows does not say whose lock refuses a probe, so a process that waits
// itself cannot tell others waiting beside it: it answers no.
TEST_F(NativeLock, WaitingIsSeenByTheOthersOnlyWhileAnnounced) {
    const auto holder = openInterprocessLock(directory, "SER-1");
    const auto waiter = openInterprocessLock(directory, "SER-1");
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(waiter, nullptr);
    EXPECT_FALSE(holder->othersWaiting());
    waiter->announceWaiting(true);
    EXPECT_TRUE(holder->othersWaiting());
    EXPECT_FALSE(waiter->othersWaiting());
    waiter->announceWaiting(false);
    EXPECT_FALSE(holder->othersWaiting());
}

TEST_F(NativeLock, AFolderIsNoLockFile) {
    std::filesystem::create_directory(directory / lockFileName("taken"));
    EXPECT_EQ(openInterprocessLock(directory, "taken"), nullptr);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
