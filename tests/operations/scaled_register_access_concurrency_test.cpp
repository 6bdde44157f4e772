// The VOUT_MODE read and the register read of get_Linear and put_Linear run
// under one hold of the process-wide lock: no other operation's frame comes
// between them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;

TEST(ScaledAccessConcurrency, NoFrameComesBetweenVoutModeAndTheRegister) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon first(usb);
    Ravlon second(usb);
    ASSERT_EQ(first.OpenPort(), Successful);
    ASSERT_EQ(second.OpenPort(), Successful);
    usb->clearCalls();

    auto reader = [](Ravlon& r, std::uint32_t slave) {
        for (int i = 0; i < 300; ++i) {
            double val = 0;
            std::uint32_t raw = 0;
            (void)r.get_Linear(0x8B, slave, val, raw, ReadWriteWord);
            (void)r.put_Linear(0x21, slave, 1.0, false, ReadWriteWord);
        }
    };
    std::thread a(reader, std::ref(first), 0xB0u);
    std::thread b(reader, std::ref(second), 0xC0u);
    a.join();
    b.join();

    // Frame bytes: header, (8, SA), (0, command), ...
    const auto frames = usb->framesWritten();
    ASSERT_EQ(frames.size(), 2u * 2u * 2u * 300u);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        ASSERT_EQ(frames[i][4], 0x20) << i;
        ASSERT_EQ(frames[i + 1][2], frames[i][2]) << i;
        ASSERT_NE(frames[i + 1][4], 0x20) << i;
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
