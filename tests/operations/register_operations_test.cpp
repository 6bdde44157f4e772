// The register and block operations: which builder runs for which adapter
// and PEC mode, the open on demand, the collapse of results and the pause.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t SA = 0xB0;

enum class Adapter { Hid, Legacy };

struct Operations : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    void open(Adapter adapter, std::int32_t pecOption = 0) {
        if (adapter == Adapter::Legacy) {
            usb->hidPresent = false;
            usb->legacyPresent = true;
            server.oldDongle = true;
        }
        ASSERT_EQ(server.OpenPort(), Successful);
        server.setPecOption(pecOption);
        usb->clearCalls();
    }
    // Pair counts of the frames written, in order.
    std::vector<int> pairCounts() const {
        std::vector<int> counts;
        for (const Bytes& f : usb->framesWritten()) counts.push_back(f[0] & 0x1F);
        return counts;
    }
};

// Which builder runs shows in the frames: their number and pair counts.
struct DispatchCase {
    const char* name;
    Adapter adapter;
    std::int32_t pecOption;
    std::vector<int> frames;
};

struct Dispatch : Operations, ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, GetDataOfAByte) {
    const DispatchCase& c = GetParam();
    open(c.adapter, c.pecOption);
    std::uint32_t v = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Successful);
    const std::vector<int> expected = c.adapter == Adapter::Legacy ? std::vector<int>{2, 2}
                                      : c.pecOption > 0            ? std::vector<int>{5}
                                                                   : std::vector<int>{4};
    EXPECT_EQ(pairCounts(), expected);
}

TEST_P(Dispatch, PutDataOfAByte) {
    const DispatchCase& c = GetParam();
    open(c.adapter, c.pecOption);
    ASSERT_EQ(server.put_Data(ReadWriteByte, 0x21, SA, 0x42, false, 0), Successful);
    const std::vector<int> expected = c.adapter == Adapter::Legacy ? std::vector<int>{3}
                                      : c.pecOption > 0            ? std::vector<int>{4}
                                                                   : std::vector<int>{3};
    EXPECT_EQ(pairCounts(), expected);
}

TEST_P(Dispatch, PutControlByteNeverCarriesPec) {
    const DispatchCase& c = GetParam();
    open(c.adapter, c.pecOption);
    ASSERT_EQ(server.put_ControlByte(0x5A), Successful);
    const auto frames = usb->framesWritten();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 5), (Bytes{1, 8, 0x5A, 0, 0}));
}

TEST_P(Dispatch, GetBlockFollowsThePecModeNotItsArgument) {
    const DispatchCase& c = GetParam();
    open(c.adapter, c.pecOption);
    usb->readBytes = {2, 0x11, 0x22, 0x33};
    std::int32_t n = 2;
    std::array<std::uint8_t, 8> data{};
    ASSERT_EQ(server.get_Block(true, 0x9A, SA, n, data), Successful);
    const std::vector<int> expected = c.adapter == Adapter::Legacy ? std::vector<int>{3, 1, 1, 1}
                                      : c.pecOption > 0            ? std::vector<int>{7}
                                                                   : std::vector<int>{6};
    EXPECT_EQ(pairCounts(), expected);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
}

TEST_P(Dispatch, PutBlock) {
    const DispatchCase& c = GetParam();
    open(c.adapter, c.pecOption);
    const std::array<std::uint8_t, 2> data{0xAA, 0x55};
    ASSERT_EQ(server.put_Block(0x9A, SA, 2, data, false), Successful);
    const std::vector<int> expected = c.adapter == Adapter::Legacy ? std::vector<int>{3, 1, 1}
                                      : c.pecOption > 0            ? std::vector<int>{6}
                                                                   : std::vector<int>{5};
    EXPECT_EQ(pairCounts(), expected);
}

INSTANTIATE_TEST_SUITE_P(AdapterAndPecMode, Dispatch,
                         ::testing::Values(DispatchCase{"HidPecOff", Adapter::Hid, 0, {}},
                                           DispatchCase{"HidPecNegative", Adapter::Hid, -1, {}},
                                           DispatchCase{"HidPecOn", Adapter::Hid, 1, {}},
                                           DispatchCase{"HidPecInverted", Adapter::Hid, 2, {}},
                                           DispatchCase{
                                               "LegacyIgnoresPec", Adapter::Legacy, 1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Operations, PutBlockFrameMatchesTheWorkedExample) {
    open(Adapter::Hid);
    const std::array<std::uint8_t, 2> data{0xAA, 0x55};
    ASSERT_EQ(server.put_Block(0x9A, SA, 2, data, false), Successful);
    const Bytes f = usb->framesWritten().at(0);
    EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 11),
              (Bytes{8, SA, 0, 0x9A, 0, 2, 0, 0xAA, 16, 0x55}));
}

TEST_F(Operations, NeverOpenedServerFailsWithoutUsbTraffic) {
    std::uint32_t v = 7;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x8B, SA, v), Failed);
    EXPECT_EQ(server.put_Data(ReadWriteWord, 0x21, SA, 1, false, 0), Failed);
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(usb->calls().empty());
}

TEST_F(Operations, ClosedServerOpensOnDemand) {
    server.Reset();
    std::uint32_t v = 0;
    usb->readBytes = {0x34, 0x12};
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x8B, SA, v), Successful);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

TEST_F(Operations, FailedOpenOnDemandFailsAndRunsNoBuilder) {
    usb->hidPresent = false;
    server.Reset();
    std::uint32_t v = 5;
    EXPECT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Failed);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
}

TEST_F(Operations, HighBitsOfAddressesAndCommandsAreDropped) {
    open(Adapter::Hid);
    std::uint32_t v = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0xABCD0020u, 0x123400B0u, v), Successful);
    const Bytes f = usb->framesWritten().at(0);
    EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 9), (Bytes{8, 0xB0, 0, 0x20, 8, 0xB1, 17, 0}));
}

TEST_F(Operations, RefusedKindsAndFailedExchangesCollapseToFailed) {
    open(Adapter::Hid);
    std::uint32_t v = 9;
    for (BusProtocol refused :
         {SendByte, ReadWriteBlock, PagePlusWriteWord, BusProtocol(25), BusProtocol(-3)}) {
        EXPECT_EQ(server.get_Data(refused, 0x20, SA, v), Failed) << refused;
    }
    EXPECT_EQ(server.put_Data(ReadWriteBlock, 0x20, SA, 1, false, 0), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    usb->autoSuccess = false;
    EXPECT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Failed);
    EXPECT_EQ(v, 9u);
}

TEST_F(Operations, BadPecOnAVerifiedReadPrintsItsLineAndFails) {
    open(Adapter::Hid);
    usb->readBytes = {0x12, 0x00};  // data byte, then a PEC that cannot match
    std::uint32_t v = 3;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(server.get_Data(ReadWriteByteWithPEC, 0x20, SA, v), Failed);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Bad PEC value received via Read Byte\n");
    EXPECT_EQ(v, 3u);
}

TEST_F(Operations, BadPecLineGoesToTheConsoleStreamWhenOneIsSet) {
    open(Adapter::Hid);
    std::ostringstream console;
    setConsoleStream(&console);
    usb->readBytes = {0x12, 0x34, 0x00};  // data word, then a PEC that cannot match
    std::uint32_t v = 3;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(server.get_Data(ReadWriteWordWithPEC, 0x20, SA, v), Failed);
    setConsoleStream(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(console.str(), "Bad PEC value received via Read Word\n");
    EXPECT_EQ(&consoleStream(), &std::cout);
}

TEST_F(Operations, PecModeLeavesTheFetchedPecByteForTheCaller) {
    open(Adapter::Hid, 1);
    usb->readBytes = {0x12, 0x9C};
    std::uint32_t v = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Successful);
    EXPECT_EQ(v, 0x12u);
    EXPECT_EQ(server.getRxPec(), 0x9C);
    server.setPecOption(0);
    usb->readBytes = {0x13};
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Successful);
    EXPECT_EQ(server.getRxPec(), 0x9C);
}

TEST_F(Operations, PutDataPausesAfterAWriteThatEndsWithAStopOnly) {
    open(Adapter::Hid);
    using Clock = std::chrono::steady_clock;
    auto timed = [&](bool group, std::int32_t delay, bool succeed) {
        usb->autoSuccess = succeed;
        const auto start = Clock::now();
        (void)server.put_Data(ReadWriteByte, 0x21, SA, 1, group, delay);
        return Clock::now() - start;
    };
    EXPECT_GE(timed(false, 30, true), std::chrono::milliseconds(30));
    EXPECT_GE(timed(false, 30, false), std::chrono::milliseconds(30));  // also after a failure
    EXPECT_LT(timed(true, 5000, true), std::chrono::milliseconds(2500));
    EXPECT_LT(timed(false, -5000, true), std::chrono::milliseconds(2500));

    server.setBundle(true);
    const auto start = Clock::now();
    EXPECT_EQ(server.put_Data(ReadWriteByte, 0x21, SA, 1, false, 30), Successful);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));  // also when only batched
}

TEST_F(Operations, PutBlockWithANegativeCountFailsAndReleasesTheLock) {
    open(Adapter::Hid);
    const std::array<std::uint8_t, 2> data{1, 2};
    EXPECT_EQ(server.put_Block(0x9A, SA, -1, data, false), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    std::uint32_t v = 0;
    EXPECT_EQ(server.get_Data(ReadWriteByte, 0x20, SA, v), Successful);
}

TEST_F(Operations, BlocksThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    open(Adapter::Hid);
    std::array<std::uint8_t, 32> data{};
    std::int32_t n = 28;
    EXPECT_EQ(server.get_Block(false, 0x9A, SA, n, data), Failed);
    server.setPecOption(1);
    n = 27;
    EXPECT_EQ(server.get_Block(false, 0x9A, SA, n, data), Failed);
    EXPECT_EQ(server.put_Block(0x9A, SA, 28, data, false), Failed);
    EXPECT_EQ(server.put_Block(0x9A, SA, 4, std::span<const std::uint8_t>(data).first(3), false),
              Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
}

}  // namespace
}  // namespace Korvane::Ravlon
