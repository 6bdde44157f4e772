// Batches of several server objects on several threads: the batched reads run
// as guarded operations and flush under the second lock, and one thread's
// switch-off flush takes that lock alone. No exchange overlaps another, so
// every thread gets back exactly the bytes its own device sent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;

constexpr int kThreads = 4;
constexpr int kReads = 300;

TEST(BundleConcurrency, ThreadsOfTheirOwnServersGetTheirOwnResults) {
    std::atomic<int> mismatches{0};
    std::atomic<int> exchangesInside{0};
    std::atomic<bool> overlapped{false};
    auto run = [&](int thread) {
        auto usb = std::make_shared<FakeUsbIo>();
        usb->onWrite = [&](const std::vector<std::uint8_t>&) {
            if (exchangesInside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::yield();
            exchangesInside.fetch_sub(1);
        };
        // The device's bytes, in bus order: distinct per thread.
        const auto deviceByte = [thread](int j) {
            return static_cast<std::uint8_t>(j * 3 + thread * 61);
        };
        for (int j = 0; j < 2 * kReads; ++j) usb->readBytes.push_back(deviceByte(j));

        Ravlon server(usb);
        if (server.OpenPort() != Successful) return ++mismatches, void();
        server.setBundle(true);
        std::vector<std::uint32_t> data(kReads, 0);
        std::vector<std::uint32_t> expected;
        std::int32_t next = 0;
        int consumed = 0;
        for (int i = 0; i < kReads; ++i) {
            Status s = Failed;
            if (i % 3 == 0) {
                s = server.get_BlockBundle(0x99, 0xB0, 1, data, next);
                ++consumed;  // the count byte, not delivered
            } else {
                s = server.get_DataBundle(ReadWriteByte, 0x20, 0xB0, data, next);
            }
            expected.push_back(deviceByte(consumed++));
            if (s == Failed) ++mismatches;
        }
        Status last = Failed;
        server.setBundle(false, data, next, last);
        if (last != Successful || next != kReads || data != expected) ++mismatches;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace Korvane::Ravlon
