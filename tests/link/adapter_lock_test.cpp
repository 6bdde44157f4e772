// The adapter's lock between processes: a second process waits while the
// first holds the adapter (in an operation, an ExclusiveBus or a batch), gives
// up with Busy after its lock timeout and learns who held it; a process killed
// while holding leaves no stale lock; different adapters do not block each
// other; holds of several server objects in one process release the lock
// only when the last ends. The other process is a forked child, so these
// tests run where processes fork.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"
#include "support/SimulatedRack.h"

namespace Korvane::Ravlon {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedRack;

constexpr std::uint32_t kRegulator = 0xB0;
constexpr std::uint32_t kPmbusRevision = 0x98;

// A child process that takes a hold of adapter `serial`, reports "held" and
// keeps it until the parent writes a byte (or kills it).
class Holder {
public:
    using Hold = std::function<void(Ravlon&, const std::function<void()>& held)>;

    Holder(const std::string& serial, Hold hold) {
        int toParent[2];
        int toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            setAdapterLockName("holder under test");
            auto rack = std::make_shared<SimulatedRack>(true);
            rack->add("a", serial);
            Ravlon server(rack);
            server.selectAdapter(AdapterSelector::bySerial(serial));
            if (server.OpenPort() != Successful) std::abort();
            hold(server, [&] {
                char ready = 'h';
                (void)!::write(toParent[1], &ready, 1);
                char go = 0;
                (void)!::read(toChild[0], &go, 1);
            });
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
        char ready = 0;
        held_ = ::read(fromChild_, &ready, 1) == 1;
    }
    ~Holder() {
        release();
        ::close(fromChild_);
        ::close(toChild_);
    }

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void release() {
        if (pid_ <= 0) return;
        char go = 'g';
        (void)!::write(toChild_, &go, 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    bool held_ = false;
};

// The hold kinds a child can keep while the parent tries the adapter.
const Holder::Hold kExclusive = [](Ravlon& server, const std::function<void()>& held) {
    ExclusiveBus hold(server);
    if (hold.status() != Successful) std::abort();
    held();
};
const Holder::Hold kBatch = [](Ravlon& server, const std::function<void()>& held) {
    std::uint32_t values[1] = {};
    std::int32_t next = 0;
    server.setBundle(true);
    if (server.get_DataBundle(ReadWriteByte, kPmbusRevision, kRegulator, values, next) != Bundle) {
        std::abort();
    }
    held();
    server.setBundle(false, values, next);
};

class AdapterLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("ravlon-lock-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
        rack = std::make_shared<SimulatedRack>(true);
        rack->add("a", "LOCK-A");
        rack->add("b", "LOCK-B");
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    Ravlon& server(const std::string& serial, std::chrono::milliseconds timeout = 150ms) {
        auto made = std::make_unique<Ravlon>(rack);
        made->selectAdapter(AdapterSelector::bySerial(serial));
        made->setLockTimeout(timeout);
        EXPECT_EQ(made->OpenPort(), Successful);
        servers.push_back(std::move(made));
        return *servers.back();
    }

    // The detailed status of one guarded read.
    static Status readRevision(Ravlon& server) {
        std::uint32_t value = 0;
        (void)server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value);
        return server.getLastStatus();
    }

    std::filesystem::path directory;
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
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "ravlon-adapter-a%2Fb%20c.lock"));
}

TEST_F(AdapterLockTest, AnotherProcessWaitsForEachKindOfHoldThenGetsBusyAndTheHolder) {
    for (const auto& [name, hold] :
         {std::pair{"exclusive", kExclusive}, std::pair{"batch", kBatch}}) {
        SCOPED_TRACE(name);
        Holder holder("LOCK-A", hold);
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
    Holder holder("LOCK-A", kExclusive);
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
    Holder holder("LOCK-A", kExclusive);
    ASSERT_TRUE(holder.held());
    Ravlon& waiting = server("LOCK-A");
    EXPECT_EQ(readRevision(waiting), Busy);
    holder.kill();
    EXPECT_EQ(readRevision(waiting), Successful);
}

TEST_F(AdapterLockTest, AnotherAdapterIsNotBlocked) {
    Holder holder("LOCK-A", kExclusive);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(readRevision(server("LOCK-B")), Successful);
    EXPECT_EQ(readRevision(server("LOCK-A")), Busy);
}

// Whether a fresh process gets adapter `serial` within 50 ms.
bool anotherProcessGets(const std::string& serial) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto rack = std::make_shared<SimulatedRack>(true);
        rack->add("a", serial);
        Ravlon other(rack);
        other.selectAdapter(AdapterSelector::bySerial(serial));
        other.setLockTimeout(50ms);
        if (other.OpenPort() != Successful) ::_exit(2);
        std::uint32_t value = 0;
        const Status s = other.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value);
        ::_exit(s == Successful ? 0 : other.getLastStatus() == Busy ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// A process that takes the adapter again and again, letting go only between
// operations, still lets a waiting process in well within its timeout.
TEST_F(AdapterLockTest, AWaitingProcessIsLetInBetweenAnotherOnesOperations) {
    const pid_t hammer = ::fork();
    if (hammer == 0) {
        auto own = std::make_shared<SimulatedRack>(true);
        own->add("a", "LOCK-A");
        Ravlon busy(own);
        busy.selectAdapter(AdapterSelector::bySerial("LOCK-A"));
        if (busy.OpenPort() != Successful) ::_exit(1);
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            std::uint32_t value = 0;
            (void)busy.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value);
        }
        ::_exit(0);
    }
    std::this_thread::sleep_for(100ms);  // the other process is at it
    int got = 0;
    for (int i = 0; i < 5; ++i) got += anotherProcessGets("LOCK-A") ? 1 : 0;
    ::kill(hammer, SIGKILL);
    ::waitpid(hammer, nullptr, 0);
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
}  // namespace Korvane::Ravlon

#endif
