// The open on demand happens inside the process-wide lock.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Access = RavlonTestAccess;

TEST(OpenConcurrency, TwoThreadsOnAClosedServerCauseOneOpen) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server(usb);
    server.Reset();
    std::atomic<int> succeeded{0};
    auto operation = [&] {
        // Neither thread calls OpenPort, so the open has to come out of guardedRead; the work
        // itself sends nothing.
        if (Access::guardedRead(server, [] { return Successful; }) == Successful) ++succeeded;
    };
    std::thread a(operation);
    std::thread b(operation);
    a.join();
    b.join();
    EXPECT_EQ(succeeded.load(), 2);
    // Were the closed check made outside the lock, both threads could find the server closed and
    // the count would be 2.
    EXPECT_EQ(usb->count(FakeUsbIo::CallKind::OpenHID), 1u);
}

TEST(OpenConcurrency, GuardedOperationsOfTwoServersNeverOverlap) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon first(usb);
    Ravlon second(usb);
    ASSERT_EQ(first.OpenPort(), Successful);
    ASSERT_EQ(second.OpenPort(), Successful);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto hammer = [&](Ravlon& r) {
        for (int i = 0; i < 2000; ++i) {
            Access::guardedRead(r, [&] {
                // fetch_add returns the count before entry: 0 when alone, 1 when the other thread
                // is still inside. The flag is never cleared, so one overlap in the 4000 calls
                // fails the test.
                if (inside.fetch_add(1) != 0) overlapped = true;
                // Yielding while counted as inside gives the other thread a chance to run into the
                // section.
                std::this_thread::yield();
                inside.fetch_sub(1);
                return Successful;
            });
        }
    };
    std::thread a(hammer, std::ref(first));
    std::thread b(hammer, std::ref(second));
    a.join();
    b.join();
    EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace Korvane::Ravlon
