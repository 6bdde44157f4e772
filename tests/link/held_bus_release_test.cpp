// A failed transaction that spans frames does not leave the bus held: the
// failed operation reports its own status, the transaction is ended on the
// bus, and the next, unrelated operation works. On the simulator, over both
// adapters; a legacy frame that is lost costs the exchange's whole poll
// (about 0.7 s), so the legacy cases are few.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kCaller = 0xB0;  // the device of the failing transaction
constexpr std::uint16_t kOther = 0xB4;   // the device of the next operation
constexpr std::uint8_t kProcess = 0xD5;  // process call (manufacturer specific)
constexpr std::uint8_t kModel = 0x9A;    // block "RV3"
constexpr std::uint8_t kVoutCommand = 0x21;

// The simulated adapter, losing the frame written at a chosen count from now.
class LosingAdapter : public SimulatedAdapter {
public:
    using SimulatedAdapter::SimulatedAdapter;

    void loseFrame(unsigned n) { loseAt_ = writes_ + n; }

    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override {
        if (++writes_ == loseAt_) dropNextAnswers(1);
        return SimulatedAdapter::WriteUsbFile(handle, buffer, length, written, overlapped);
    }

private:
    unsigned writes_ = 0;
    unsigned loseAt_ = 0;
};

// A server on the simulated adapter, a device whose transaction fails and a
// device for the next operation.
template <AdapterPresence kAdapter>
struct OnAdapter : ::testing::Test {
    std::shared_ptr<LosingAdapter> sim = std::make_shared<LosingAdapter>(kAdapter);
    Ravlon server{sim};

    void SetUp() override {
        for (const std::uint16_t address : {kCaller, kOther}) {
            auto dev = sim->addPmbusDevice(static_cast<std::uint8_t>(address));
            dev->defineBlock(kModel, std::string_view("RV3"));
            dev->defineWord(kVoutCommand, 0x1234);
        }
        // 40 bytes back, 1, 2, ..., 40: one frame for the count, then two.
        sim->pmbusDevice(kCaller)->defineProcessCall(
            kProcess, [](std::span<const std::uint8_t>, std::span<std::uint8_t> answer) {
                for (std::size_t i = 0; i < 40; ++i) answer[i] = static_cast<std::uint8_t>(i + 1);
                return std::size_t{40};
            });
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_EQ(server.getHID(), kAdapter == AdapterPresence::Hid);
        sim->enableTranscript();
    }

    // The unrelated operation after the failure, and all it puts on the bus.
    void expectNextOperationWorks() {
        EXPECT_FALSE(sim->busHeld());
        sim->clearFaults();
        sim->clearTranscript();
        std::uint32_t value = 0;
        EXPECT_EQ(server.get_Data(ReadWriteWord, kVoutCommand, kOther, value), Successful);
        EXPECT_EQ(value, 0x1234u);
        EXPECT_EQ(sim->transcript(), "S B4 W A 21 A Sr B5 R A 34 A 12 N P\n");
    }
};

// The process call's bytes on the bus up to the count byte.
constexpr char kCallStart[] = "S B0 W A D5 A 01 A 11 A Sr B1 R A 28 A";

struct HidProcessCall : OnAdapter<AdapterPresence::Hid> {
    Bytes data = Bytes(48, 0x77);
    std::int32_t n = 1;

    void SetUp() override {
        OnAdapter::SetUp();
        data[0] = 0x11;
    }
    Status call(bool group = false) {
        return server.buildWriteBlockReadBlockHID(kProcess, kCaller, n, data, group);
    }
    void expectUntouched() {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(data[0], 0x11);
        EXPECT_EQ(data[1], 0x77);
    }
};

TEST_F(HidProcessCall, FirstAnswerComingBackShortEndsTheCall) {
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        sim->clearTranscript();
        sim->shortenNextReads(1);
        EXPECT_EQ(withPec
                      ? server.buildWriteBlockReadBlockHIDwithPEC(kProcess, kCaller, n, data, false)
                      : call(),
                  Failed);
        expectUntouched();
        // The ending read takes the device's first byte without acknowledge.
        EXPECT_EQ(sim->transcript(), std::string(kCallStart) + " 01 N P\n");
        expectNextOperationWorks();
    }
}

TEST_F(HidProcessCall, AdapterBusyPastThePollLimitTimesOutAndEndsTheCall) {
    sim->setBusyAnswers(200);
    EXPECT_EQ(call(), Timeout);
    // A public builder returns its status and leaves getLastStatus() alone.
    EXPECT_EQ(server.getLastStatus(), Successful);
    expectUntouched();
    EXPECT_EQ(sim->transcript(), std::string(kCallStart) + " 01 N P\n");
    expectNextOperationWorks();
}

TEST_F(HidProcessCall, LostDataFramesEndTheCallWhereTheyStopped) {
    // Frame 2 lost: the device is still at its first byte. Frame 3 lost:
    // frame 2 read 31 bytes, the ending read takes the 32nd.
    for (const auto& [lost, ending] : {std::pair{2u, " 01 N P\n"}, std::pair{3u, " 20 N P\n"}}) {
        SCOPED_TRACE(lost);
        sim->clearTranscript();
        sim->loseFrame(lost);
        EXPECT_EQ(call(), Timeout);
        expectUntouched();
        const std::string transcript = sim->transcript();
        EXPECT_EQ(transcript.substr(0, std::string(kCallStart).size()), kCallStart);
        EXPECT_EQ(transcript.substr(transcript.size() - 8), ending);
        expectNextOperationWorks();
    }
}

TEST_F(HidProcessCall, FailedGroupCallLeavesTheBusAsTheCallerAsked) {
    sim->shortenNextReads(1);
    EXPECT_EQ(call(true), Failed);
    EXPECT_TRUE(sim->busHeld());
}

// A legacy word read takes two frames: address and command, then the read
// address and the two bytes, the last with STOP. Losing the second, after
// the one frame before it, leaves the bus held: it is ended there too (the
// ending read finds no device sending and goes out as the STOP alone).
struct LegacyWordRead : OnAdapter<AdapterPresence::Legacy> {};

TEST_F(LegacyWordRead, LosingTheLastOfTwoFramesEndsTheRead) {
    std::uint32_t value = 0;
    sim->loseFrame(2);
    EXPECT_EQ(server.get_Data(ReadWriteWord, kVoutCommand, kCaller, value), Failed);
    EXPECT_EQ(server.getLastStatus(), Timeout);
    EXPECT_EQ(sim->transcript(), "S B0 W A 21 A P\n");
    expectNextOperationWorks();
}

// A legacy block read of "RV3" takes five frames: address, command and read
// address; the count; two data bytes; the last byte with STOP.
struct LostFrame {
    unsigned frame;
    const char* transcript;  // the bytes read, the last without acknowledge
};

struct LegacyBlockRead : OnAdapter<AdapterPresence::Legacy>,
                         ::testing::WithParamInterface<LostFrame> {};

TEST_P(LegacyBlockRead, LosingAFrameAfterTheCountEndsTheRead) {
    std::array<std::uint8_t, 8> data{};
    std::int32_t n = 0;
    sim->loseFrame(GetParam().frame);
    EXPECT_EQ(server.get_Block(false, kModel, kCaller, n, data), Failed);
    EXPECT_EQ(server.getLastStatus(), Timeout);
    EXPECT_EQ(sim->transcript(), GetParam().transcript);
    expectNextOperationWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LegacyBlockRead,
    ::testing::Values(LostFrame{3, "S B0 W A 9A A Sr B1 R A 03 A 52 N P\n"},
                      LostFrame{4, "S B0 W A 9A A Sr B1 R A 03 A 52 A 56 N P\n"},
                      LostFrame{5, "S B0 W A 9A A Sr B1 R A 03 A 52 A 56 A 33 N P\n"}),
    [](const auto& info) { return "Frame" + std::to_string(info.param.frame); });

}  // namespace
}  // namespace Korvane::Ravlon
