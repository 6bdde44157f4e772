// The page scan: one line per device that answers its PAGE register.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;

std::string scan(Ravlon& server) {
    ::testing::internal::CaptureStdout();
    server.CheckStartingPages();
    return ::testing::internal::GetCapturedStdout();
}

TEST(PageScan, PrintsEveryDeviceOfABoardWithItsPage) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    sim->pmbusDevice(0xB0)->setPage(1);
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(scan(server),
              "Checking starting pages\n"
              "SA=40 Page=00\n"
              "SA=B0 Page=01\n"
              "SA=B4 Page=00\n"
              "SA=B8 Page=00\n");
}

TEST(PageScan, LinesGoToTheConsoleStreamAndBackToStandardOutput) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    const std::string lines =
        "Checking starting pages\nSA=40 Page=00\nSA=B0 Page=00\nSA=B4 Page=00\n"
        "SA=B8 Page=00\n";
    std::ostringstream console;
    setConsoleStream(&console);
    EXPECT_EQ(scan(server), "");
    EXPECT_EQ(console.str(), lines);
    setConsoleStream(nullptr);
    EXPECT_EQ(scan(server), lines);
}

TEST(PageScan, ScansTwoToFeOddAddressesIncludedUnderOneLockEach) {
    auto usb = std::make_shared<FakeUsbIo>();
    std::vector<int> addresses;
    // Only a device that answers at the odd address 0x03 (on page 7).
    usb->onWrite = [&](const std::vector<std::uint8_t>& report) {
        addresses.push_back(report[3]);
        usb->autoSuccess = report[3] == 0x03;
        usb->readBytes = {7};
    };
    Ravlon server(usb);
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(scan(server), "Checking starting pages\nSA=03 Page=07\n");
    ASSERT_EQ(addresses.size(), 253u);
    EXPECT_EQ(addresses.front(), 0x02);
    EXPECT_EQ(addresses.back(), 0xFE);
}

TEST(PageScan, PecModeScansWithTheFetchedPecByte) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    server.setPecOption(1);
    sim->enableExchangeLog();
    EXPECT_EQ(
        scan(server),
        "Checking starting pages\nSA=40 Page=00\nSA=B0 Page=00\nSA=B4 Page=00\nSA=B8 Page=00\n");
    const auto log = sim->exchangeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().request[0] & 0x1F, 5);  // the byte read plus its PEC byte
}

TEST(PageScan, WithoutAnAdapterOnlyTheFirstLineAndOneOpenPerAddressAfterReset) {
    auto usb = std::make_shared<FakeUsbIo>();
    usb->hidPresent = false;
    Ravlon server(usb);
    EXPECT_EQ(server.OpenPort(), NoUSB);
    usb->clearCalls();
    EXPECT_EQ(scan(server), "Checking starting pages\n");
    EXPECT_EQ(usb->count(FakeUsbIo::CallKind::OpenHID), 253u);

    Ravlon neverOpened(usb);
    usb->clearCalls();
    EXPECT_EQ(scan(neverOpened), "Checking starting pages\n");
    EXPECT_TRUE(usb->calls().empty());
}

TEST(PageScan, LegacyAdapterScansWithTheLegacyRead) {
    auto sim = std::make_shared<SimulatedAdapter>(AdapterPresence::Legacy);
    sim->addPmbusDevice(0x58, 3)->setPage(2);
    Ravlon server(sim);
    server.oldDongle = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_FALSE(server.getHID());
    EXPECT_EQ(scan(server), "Checking starting pages\nSA=58 Page=02\n");
}

}  // namespace
}  // namespace Korvane::Ravlon
