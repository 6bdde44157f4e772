// The simulated adapter used from several threads: hosts that serialise their
// transactions (as the library's lock does) while a test thread inspects the
// devices, and the exchange log that shows which frames belonged together.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

TEST(SimConcurrency, SerialisedHostsAndAnInspectorShareTheAdapter) {
    SimulatedAdapter sim(AdapterPresence::Legacy);
    auto dev = sim.addPmbusDevice(0xB0);
    dev->defineWord(0x21, 0x0000);
    sim.enableExchangeLog();

    constexpr int kThreads = 4;
    constexpr int kWrites = 100;
    std::mutex bus;  // what the library's process-wide lock does for its hosts
    std::atomic<bool> done{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            SimDriver legacy(sim, false);
            for (int i = 0; i < kWrites; ++i) {
                std::lock_guard lock(bus);
                // One word write split over two frames, the bus held between them.
                legacy.exchange(frameOf({{SW, 0xB0}, {W, 0x21}}));
                legacy.exchange(frameOf(
                    {{W, static_cast<std::uint8_t>(i)}, {WP, static_cast<std::uint8_t>(t)}}));
            }
        });
    }
    std::thread inspector([&] {
        while (!done) {
            const auto value = dev->value(0x21);
            EXPECT_TRUE(value && (*value >> 8) < kThreads);
            static_cast<void>(sim.busHeld());
            static_cast<void>(sim.framesExecuted());
        }
    });
    for (auto& h : hosts) h.join();
    done = true;
    inspector.join();

    const auto log = sim.exchangeLog();
    ASSERT_EQ(log.size(), 2u * kThreads * kWrites);
    for (std::size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i].thread, log[i + 1].thread) << "frames " << i << " and " << i + 1;
        EXPECT_EQ(log[i].counter + 1, log[i + 1].counter);
        EXPECT_EQ(log[i].answer[0] & 1, 1);
        EXPECT_EQ(log[i + 1].answer[0] & 1, 1);
    }
    EXPECT_EQ(dev->writesApplied(), static_cast<unsigned>(kThreads * kWrites));
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
