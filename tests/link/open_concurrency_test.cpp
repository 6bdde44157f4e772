// The open on demand happens inside the process-wide lock, and the guarded
// operations of all server objects run one at a time.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;

TEST(OpenConcurrency, TwoThreadsOnAClosedServerCauseOneOpen) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server(usb);
    server.Reset();
    std::atomic<int> succeeded{0};
    auto operation = [&] {
        std::uint32_t value = 0;
        if (server.get_Data(ReadWriteWord, 0x21, 0xB0, value) == Successful) ++succeeded;
    };
    std::thread a(operation);
    std::thread b(operation);
    a.join();
    b.join();
    EXPECT_EQ(succeeded.load(), 2);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

// Each operation is one frame written and its answer read: with the
// operations serialised, writes and reads alternate in the adapter's log.
TEST(OpenConcurrency, GuardedOperationsOfTwoServersNeverOverlap) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon first(usb);
    Ravlon second(usb);
    ASSERT_EQ(first.OpenPort(), Successful);
    ASSERT_EQ(second.OpenPort(), Successful);
    usb->clearCalls();
    auto hammer = [](Ravlon& r, bool writes) {
        for (int i = 0; i < 1000; ++i) {
            std::uint32_t value = 0;
            if (writes) {
                (void)r.put_Data(ReadWriteWord, 0x21, 0xB0, 0x1234, false, 0);
            } else {
                (void)r.get_Data(ReadWriteWord, 0x21, 0xB0, value);
            }
        }
    };
    std::thread a(hammer, std::ref(first), false);
    std::thread b(hammer, std::ref(second), true);
    a.join();
    b.join();
    std::size_t writes = 0;
    bool answered = true;
    for (const FakeUsbIo::Call& call : usb->calls()) {
        if (call.kind == Kind::Write) {
            ++writes;
            ASSERT_TRUE(answered) << "a frame was written before the previous one was answered";
            answered = false;
        } else if (call.kind == Kind::Read) {
            answered = true;
        }
    }
    EXPECT_EQ(writes, 2000u);
}

}  // namespace
}  // namespace Korvane::Ravlon
