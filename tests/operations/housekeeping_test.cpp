// Status and version queries and the adapter's parallel port and firmware.
#include <gtest/gtest.h>

#include <memory>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Bytes = std::vector<std::uint8_t>;

struct Housekeeping : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    void open() {
        ASSERT_EQ(server.OpenPort(), Successful);
        usb->clearCalls();
    }
    Bytes firstFrameHead(std::size_t n) const {
        const auto frames = usb->framesWritten();
        if (frames.empty()) return {};
        return Bytes(frames[0].begin(), frames[0].begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TEST_F(Housekeeping, QueriesOnANewServerSucceedWithoutTheAdapter) {
    std::uint32_t version = 0;
    EXPECT_EQ(server.get_Status(), Successful);
    EXPECT_EQ(server.get_Version(version), Successful);
    EXPECT_EQ(version, 2u);
    EXPECT_TRUE(usb->calls().empty());

    std::uint32_t port = 77;
    EXPECT_EQ(server.get_Parallel(port), Failed);  // builder finds handle 0: NoUSB
    EXPECT_EQ(port, 77u);
    EXPECT_EQ(server.put_Parallel(1), Failed);
    EXPECT_EQ(server.getLastStatus(), NoUSB);
    EXPECT_TRUE(usb->calls().empty());
}

TEST_F(Housekeeping, VersionQueriesTouchNoAdapterOnAnOpenServer) {
    open();
    std::uint32_t version = 0;
    EXPECT_EQ(server.get_Version(version), Successful);
    EXPECT_EQ(version, 2u);
    std::uint32_t minimum = 0;
    EXPECT_EQ(Ravlon::checkFirmwareVersion(minimum), Successful);
    EXPECT_EQ(minimum, 1u);
    EXPECT_EQ(Ravlon::get(), (LibraryVersion{5, 0, 4, 8215}));
    EXPECT_TRUE(usb->calls().empty());
}

TEST_F(Housekeeping, FailedOpenOnDemandFailsAndLeavesOutputs) {
    usb->hidPresent = false;
    server.Reset();
    std::uint32_t version = 9;
    EXPECT_EQ(server.get_Status(), Failed);
    EXPECT_EQ(server.get_Version(version), Failed);
    EXPECT_EQ(version, 9u);
}

TEST_F(Housekeeping, ParallelWriteSendsHighThenLowByteOutsideThePair) {
    open();
    EXPECT_EQ(server.put_Parallel(0xABCD2345u), Successful);
    EXPECT_EQ(firstFrameHead(5), (Bytes{1, 2, 0x23, 0x45, 0}));
}

TEST_F(Housekeeping, ParallelReadAssemblesHighAndLowByte) {
    open();
    usb->autoAnswer = false;
    usb->scriptHidAnswer({0x01, 3, 0xAB, 0xCD});
    std::uint32_t port = 0;
    ASSERT_EQ(server.get_Parallel(port), Successful);
    EXPECT_EQ(port, 0xABCDu);
    EXPECT_EQ(firstFrameHead(4), (Bytes{1, 3, 0, 0}));
}

TEST_F(Housekeeping, FirmwareVersionComesFromAnswerByteTwo) {
    open();
    usb->autoAnswer = false;
    usb->scriptHidAnswer({0x01, 4, 0x17, 0x99});
    std::uint32_t fw = 0;
    ASSERT_EQ(server.get_DongleVer(fw), Successful);
    EXPECT_EQ(fw, 0x17u);
    EXPECT_EQ(firstFrameHead(4), (Bytes{1, 4, 0, 0}));
}

TEST_F(Housekeeping, FailedExchangeLeavesTheCallersValue) {
    open();
    usb->autoSuccess = false;
    std::uint32_t port = 0x1234;
    std::uint32_t fw = 0x56;
    EXPECT_EQ(server.get_Parallel(port), Failed);
    EXPECT_EQ(server.get_DongleVer(fw), Failed);
    EXPECT_EQ(server.put_Parallel(1), Failed);
    EXPECT_EQ(port, 0x1234u);
    EXPECT_EQ(fw, 0x56u);
    EXPECT_EQ(server.getLastStatus(), Failed);
}

TEST_F(Housekeeping, LegacyAdapterSendsTheFirstEightBytes) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    server.oldDongle = true;
    open();
    EXPECT_EQ(server.put_Parallel(0x0102), Successful);
    const auto frames = usb->framesWritten();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{1, 2, 1, 2, 0, 0, 0, 0}));
}

// The adapter answers a port write with its header only, and the firmware
// version with the bytes up to its data slot; neither waits for more.
TEST_F(Housekeeping, LegacyAnswersEndAtTheBytesTheFunctionReads) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    server.oldDongle = true;
    open();
    usb->autoAnswer = false;
    usb->onWrite = [this](const Bytes& written) {
        const auto header = static_cast<std::uint8_t>((written[0] & 0xE0) | 0x01);
        if (written[1] == 2) usb->scriptRead({header});
        if (written[1] == 4) usb->scriptRead({header, 4, 0x17});
    };
    EXPECT_EQ(server.put_Parallel(0x2345), Successful);
    std::uint32_t fw = 0;
    EXPECT_EQ(server.get_DongleVer(fw), Successful);
    EXPECT_EQ(fw, 0x17u);
    EXPECT_EQ(usb->count(Kind::Read), 2u);
}

}  // namespace
}  // namespace Korvane::Ravlon
