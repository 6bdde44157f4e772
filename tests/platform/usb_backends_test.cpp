// The default USB layer over the real backends, on a machine without an
// adapter (as CI is): hidapi and libusb find nothing with the default ids.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "ravlon/Ravlon.h"
#include "ravlon/UsbBackends.h"
#include "support/Environment.h"

namespace Korvane::Ravlon {
namespace {

// The default layer reads the environment once, on first use; each test runs
// in a process of its own, so clearing the selection here takes effect.
struct NoAdapter : ::testing::Test {
    void SetUp() override { testing::setEnvironment("RAVLON_ADAPTER", nullptr); }
};

TEST_F(NoAdapter, DefaultConstructedServerAnswersNoUsb) {
    Ravlon server;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_FALSE(server.getHID());
}

TEST_F(NoAdapter, LegacyAdapterIsNotFoundEither) {
    Ravlon server;
    server.oldDongle = true;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_FALSE(server.getHID());
}

TEST(HardwareUsbIo, DisabledBackendsFindNothingAndStrayHandlesAreHarmless) {
    UsbBackendOptions options;
    options.enableHid = false;
    options.enableLegacy = false;
    const auto usb = makeHardwareUsbIo(options);
    std::array<char, UsbIo::kDevicePathSize> path{};
    EXPECT_FALSE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_FALSE(usb->OpenUsbDevice(path.data()));
    EXPECT_EQ(usb->OpenUsbFile("hid:/dev/hidraw0", "PIPE00"), -1);

    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    usb->GetReportBufLen(5, &inLength, &outLength);
    EXPECT_EQ(inLength, 0u);
    EXPECT_EQ(outLength, 0u);
    std::array<std::uint8_t, 66> buffer{};
    std::uint32_t count = 99;
    usb->WriteUsbFile(-1, buffer.data(), 65, &count, 0);
    EXPECT_EQ(count, 0u);
    count = 99;
    usb->ReadUsbFile(0, buffer.data(), 65, &count, 0);
    EXPECT_EQ(count, 0u);
    usb->CloseUsbDevice(0);
    usb->CloseUsbDevice(-1);
}

}  // namespace
}  // namespace Korvane::Ravlon
