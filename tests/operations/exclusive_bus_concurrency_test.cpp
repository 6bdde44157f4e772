// Several operations as one unit: a PAGE write and the reads after it, held
// by one thread under ExclusiveBus or Ravlon::exclusive, are never interleaved
// with another thread's operations, on any server object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

constexpr std::uint32_t kRegulator = 0xB0;  // two pages on the default board
constexpr std::uint32_t kPage = 0x00;
constexpr std::uint32_t kVoutCommand = 0x21;
constexpr int kRounds = 300;
constexpr int kReadsPerRound = 3;

class ExclusiveBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
        Ravlon probe(sim_);
        ASSERT_EQ(probe.OpenPort(), Successful);
        for (std::uint32_t page = 0; page < 2; ++page) {
            ASSERT_EQ(probe.put_Data(ReadWriteByte, kPage, kRegulator, page, false, 0), Successful);
            ASSERT_EQ(probe.get_Data(ReadWriteWord, kVoutCommand, kRegulator, vout_[page]),
                      Successful);
        }
        ASSERT_NE(vout_[0], vout_[1]);  // the pages tell themselves apart
    }

    // Selects `page` and reads VOUT_COMMAND a few times; the count of reads
    // that did not see that page's value.
    int selectAndRead(Ravlon& server, std::uint32_t page) const {
        int wrong = 0;
        if (server.put_Data(ReadWriteByte, kPage, kRegulator, page, false, 0) != Successful) {
            return kReadsPerRound;
        }
        for (int i = 0; i < kReadsPerRound; ++i) {
            std::uint32_t value = 0;
            if (server.get_Data(ReadWriteWord, kVoutCommand, kRegulator, value) != Successful ||
                value != vout_[page]) {
                ++wrong;
            }
        }
        return wrong;
    }

    std::shared_ptr<SimulatedAdapter> sim_;
    std::uint32_t vout_[2] = {};
};

TEST_F(ExclusiveBusTest, PageWriteAndReadsAfterItAreNotInterleaved) {
    std::atomic<int> wrong{0};
    // Runs `round` kRounds times on a server of its own.
    const auto rounds = [&](auto round) {
        return std::thread([&, round] {
            Ravlon server(sim_);
            if (server.OpenPort() != Successful) {
                wrong += kRounds;
                return;
            }
            for (int i = 0; i < kRounds; ++i) round(server);
        });
    };
    // Page 0 under a scoped hold; page 1 under the callable form, whose work
    // also runs a batch, so the flush lock is taken inside the operation lock.
    std::thread scoped = rounds([&](Ravlon& server) {
        ExclusiveBus hold(server);
        wrong += selectAndRead(server, 0);
    });
    std::thread callable = rounds([&](Ravlon& server) {
        const Status s = server.exclusive([&](Ravlon& r) {
            wrong += selectAndRead(r, 1);
            std::uint32_t batched[1] = {};
            std::int32_t next = 0;
            r.setBundle(true);
            Status queued =
                r.get_DataBundle(ReadWriteWord, kVoutCommand, kRegulator, batched, next);
            r.setBundle(false, batched, next);
            if (queued != Bundle || batched[0] != vout_[1]) ++wrong;
            return Successful;
        });
        if (s != Successful) ++wrong;
    });
    scoped.join();
    callable.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ExclusiveBusTest, ThrowingWorkYieldsFailedAndReleasesTheHold) {
    Ravlon server(sim_);
    ASSERT_EQ(server.OpenPort(), Successful);
    const Status s = server.exclusive([](Ravlon&) -> Status { throw std::runtime_error("x"); });
    EXPECT_EQ(s, Failed);

    // Another thread's operation goes through: the hold was released.
    auto other = std::async(std::launch::async, [&] {
        Ravlon second(sim_);
        std::uint32_t value = 0;
        return second.OpenPort() == Successful
                   ? second.get_Data(ReadWriteWord, kVoutCommand, kRegulator, value)
                   : Failed;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), Successful);
}

TEST_F(ExclusiveBusTest, OtherThreadsWaitWhileHeldAndHoldsNest) {
    Ravlon server(sim_);
    ASSERT_EQ(server.OpenPort(), Successful);
    std::atomic<bool> released{false};
    std::future<bool> other;
    {
        ExclusiveBus outer(server);
        {
            ExclusiveBus inner(server);  // a nested hold does not wait for itself
            EXPECT_EQ(selectAndRead(server, 1), 0);
        }
        other = std::async(std::launch::async, [&] {
            Ravlon second(sim_);
            std::uint32_t value = 0;
            const bool opened = second.OpenPort() == Successful;
            const Status s = second.get_Data(ReadWriteWord, kVoutCommand, kRegulator, value);
            // The operation ran only after the outer hold ended.
            return opened && s == Successful && released.load();
        });
        // Still held after the inner hold ended: the other thread waits.
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(selectAndRead(server, 0), 0);
        released = true;
    }
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace Korvane::Ravlon
