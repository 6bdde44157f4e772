// The adapter's lock between processes: a second process waits while the
// first holds the adapter (in an operation, an ExclusiveBus or a batch), gives
// up with Busy after its lock timeout and learns who held it; a process killed
// while holding leaves no stale lock; different adapters do not block each
// other; holds of several server objects in one process release the lock
// only when the last ends. The other process is this test program started
// again in a role (support/SecondProcess.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"
#include "support/AdapterHolder.h"
#include "support/PrivateLockFolder.h"
#include "support/SecondProcess.h"
#include "support/SimulatedRack.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace Korvane::Ravlon {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedRack;

using testing::AdapterHolder;
using testing::HoldKind;
using testing::kPmbusRevision;
using testing::kRegulator;
using testing::readRevision;

constexpr const char* kTryRole = "try";
constexpr const char* kHammerRole = "hammer";

class AdapterLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        rack = std::make_shared<SimulatedRack>(true);
        rack->add("a", "LOCK-A");
        rack->add("b", "LOCK-B");
    }

    Ravlon& server(const std::string& serial, std::chrono::milliseconds timeout = 150ms) {
        auto made = std::make_unique<Ravlon>(rack);
        made->selectAdapter(AdapterSelector::bySerial(serial));
        made->setLockTimeout(timeout);
        EXPECT_EQ(made->OpenPort(), Successful);
        servers.push_back(std::move(made));
        return *servers.back();
    }

    // First, so that it outlives the servers' lock files; the other
    // processes inherit it.
    testing::PrivateLockFolder locks;
    std::shared_ptr<SimulatedRack> rack;
    std::vector<std::unique_ptr<Ravlon>> servers;
};

TEST_F(AdapterLockTest, TheLockFileIsNamedAfterTheSerialNumberInTheRuntimeDirectory) {
    auto odd = std::make_shared<SimulatedRack>(true);
    odd->add("c", "a/b c");
    Ravlon server(odd);
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Successful);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(locks.path()) /
                                                 "ravlon-adapter-a%2Fb%20c.lock"));
}

TEST_F(AdapterLockTest, AnotherProcessWaitsForEachKindOfHoldThenGetsBusyAndTheHolder) {
    for (const auto& [name, hold] :
         {std::pair{"exclusive", HoldKind::Exclusive}, std::pair{"batch", HoldKind::Batch}}) {
        SCOPED_TRACE(name);
        AdapterHolder holder("LOCK-A", hold, "holder under test");
        ASSERT_TRUE(holder.held());
        Ravlon& waiting = server("LOCK-A");

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readRevision(waiting), Busy);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        ASSERT_TRUE(waiting.lastLockHolder().has_value());
        EXPECT_EQ(waiting.lastLockHolder()->pid, holder.pid());
        EXPECT_EQ(waiting.lastLockHolder()->program, "holder under test");
        EXPECT_EQ(describeHolder(waiting.lastLockHolder()),
                  "held by process " + std::to_string(holder.pid()) + " (holder under test)");
        {
            ExclusiveBus blocked(waiting);
            EXPECT_EQ(blocked.status(), Busy);
        }
        EXPECT_EQ(waiting.exclusive([](Ravlon&) { ADD_FAILURE() << "ran without the lock"; }),
                  Busy);

        holder.release();
        EXPECT_EQ(readRevision(waiting), Successful);
    }
}

TEST_F(AdapterLockTest, AWaitEndsAsSoonAsTheHolderLetsGo) {
    AdapterHolder holder("LOCK-A", HoldKind::Exclusive, "holder under test");
    ASSERT_TRUE(holder.held());
    Ravlon& waiting = server("LOCK-A", 20s);
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        holder.release();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readRevision(waiting), Successful);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    releaser.join();
}

TEST_F(AdapterLockTest, AProcessKilledWhileHoldingLeavesNoStaleLock) {
    AdapterHolder holder("LOCK-A", HoldKind::Exclusive, "holder under test");
    ASSERT_TRUE(holder.held());
    Ravlon& waiting = server("LOCK-A");
    EXPECT_EQ(readRevision(waiting), Busy);
    holder.kill();
    EXPECT_EQ(readRevision(waiting), Successful);
}

TEST_F(AdapterLockTest, AnotherAdapterIsNotBlocked) {
    AdapterHolder holder("LOCK-A", HoldKind::Exclusive, "holder under test");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(readRevision(server("LOCK-B")), Successful);
    EXPECT_EQ(readRevision(server("LOCK-A")), Busy);
}

// Whether a fresh process gets adapter `serial` within 50 ms.
bool anotherProcessGets(const std::string& serial) {
    const int status = testing::runRole(kTryRole, {serial});
    EXPECT_TRUE(status == 0 || status == 1) << "the other process failed: " << status;
    return status == 0;
}

// Two server objects of this process on one adapter share its lock: the
// inner one's operation inside the outer's ExclusiveBus neither waits nor
// lets go of the lock the outer still holds, and the lock is free once the
// outer hold ends.
TEST_F(AdapterLockTest, HoldsOfSeveralServerObjectsReleaseOnlyWithTheLast) {
    Ravlon& outer = server("LOCK-A");
    Ravlon& inner = server("LOCK-A");
    {
        ExclusiveBus hold(outer);
        ASSERT_EQ(hold.status(), Successful);
        EXPECT_EQ(readRevision(inner), Successful);
        EXPECT_FALSE(anotherProcessGets("LOCK-A"));
    }
    EXPECT_TRUE(anotherProcessGets("LOCK-A"));
}

#if !defined(_WIN32)
// A child made by fork has a copy of its parent's server objects and their
// bookkeeping, but none of the parent's locks: it waits like any other process.
TEST_F(AdapterLockTest, AChildMadeByForkDoesNotShareItsParentsHold) {
    Ravlon& parents = server("LOCK-A");
    ExclusiveBus hold(parents);
    ASSERT_EQ(hold.status(), Successful);
    const pid_t child = ::fork();
    if (child == 0) {
        parents.setLockTimeout(50ms);
        std::uint32_t value = 0;
        (void)parents.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value);
        ::_exit(parents.getLastStatus() == Busy ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child went past the lock";
}
#endif

// A process that takes the adapter again and again, letting go only between
// operations, still lets a waiting process in well within its timeout.
TEST_F(AdapterLockTest, AWaitingProcessIsLetInBetweenAnotherOnesOperations) {
    const std::string mark = locks.path() + "/hammering";
    const auto hammer = testing::startRole(kHammerRole, {"LOCK-A", mark});
    ASSERT_TRUE(testing::awaitMark(mark, 60s, hammer.get()));
    int got = 0;
    for (int i = 0; i < 5; ++i) got += anotherProcessGets("LOCK-A") ? 1 : 0;
    hammer->kill();
    EXPECT_EQ(got, 5);
}

// Only one process can claim a legacy adapter, so it stays open only while
// this process holds its lock: between operations its pipes are closed, and
// the next operation opens them again.
TEST_F(AdapterLockTest, ALegacyAdapterIsOpenOnlyWhileHeld) {
    auto legacy = rack->add("c", "LOCK-C", AdapterPresence::Legacy);
    Ravlon& server = this->server("LOCK-C");
    EXPECT_FALSE(server.getHID());
    EXPECT_EQ(legacy->openHandles(), 0u);
    EXPECT_EQ(readRevision(server), Successful);
    EXPECT_EQ(legacy->openHandles(), 0u);
    {
        ExclusiveBus hold(server);
        ASSERT_EQ(hold.status(), Successful);
        EXPECT_EQ(legacy->openHandles(), 2u);
        EXPECT_EQ(readRevision(server), Successful);
        EXPECT_EQ(legacy->openHandles(), 2u);
    }
    EXPECT_EQ(legacy->openHandles(), 0u);
}

TEST_F(AdapterLockTest, ABatchHoldsTheLockFromItsFirstQueuedReadToTheFlush) {
    Ravlon& batching = server("LOCK-A");
    std::uint32_t values[2] = {};
    std::int32_t next = 0;
    EXPECT_TRUE(anotherProcessGets("LOCK-A"));
    batching.setBundle(true);
    EXPECT_TRUE(anotherProcessGets("LOCK-A"));  // nothing queued yet
    ASSERT_EQ(batching.get_DataBundle(ReadWriteByte, kPmbusRevision, kRegulator, values, next),
              Bundle);
    EXPECT_FALSE(anotherProcessGets("LOCK-A"));
    batching.setBundle(false, values, next);
    EXPECT_EQ(values[0], 0x33u);
    EXPECT_TRUE(anotherProcessGets("LOCK-A"));
}

}  // namespace

namespace testing {

// Words: the serial number. Exit status 0: it got the adapter within 50 ms,
// 1: Busy.
int tryAdapter(const std::vector<std::string>& words) {
    const auto other = openSharedAdapter(words.at(0));
    if (!other) return 2;
    other->setLockTimeout(50ms);
    const Status s = readRevision(*other);
    return s == Successful ? 0 : s == Busy ? 1 : 2;
}

// Words: the serial number, the mark's path. Holds the adapter a few
// milliseconds at a time, as a long exchange on a real bus does, and takes it
// again at once, until ended (at most for a minute); raises the mark once at
// it. A waiter that only polled would hardly ever find it free.
int hammerAdapter(const std::vector<std::string>& words) {
    const auto busy = openSharedAdapter(words.at(0));
    if (!busy) return 1;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (bool first = true; std::chrono::steady_clock::now() < end; first = false) {
        ExclusiveBus hold(*busy);
        (void)readRevision(*busy);
        std::this_thread::sleep_for(2ms);
        if (first) raiseMark(words.at(1));
    }
    return 0;
}

int playRole(const std::string& role, const std::vector<std::string>& words) {
    if (role == kHoldAdapterRole) return holdAdapter(words);
    if (role == kTryRole) return tryAdapter(words);
    if (role == kHammerRole) return hammerAdapter(words);
    return 2;
}

}  // namespace testing
}  // namespace Korvane::Ravlon
