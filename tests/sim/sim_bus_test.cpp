// The simulated adapter's side of the frame format: how it executes pairs on
// the bus, ends a frame at a NACK or an impossible byte, keeps the bus held
// across frames, answers, and runs its own opcodes.
#include <gtest/gtest.h>

#include <thread>

#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

// Two adapters with the same devices, one driven with 64-byte HID frames and one with 8-byte
// legacy frames. The adapters are declared before the drivers that refer to them, so they are
// built first and destroyed last.
class SimBusTest : public ::testing::Test {
protected:
    SimBusTest() : legacySim(AdapterPresence::Legacy) {
        for (SimulatedAdapter* s : {&sim, &legacySim}) {
            auto dev = s->addPmbusDevice(0xB0);
            dev->defineWord(0x8B, 0x1234, Access::ReadOnly);
            dev->defineWord(0x21, 0x0266);
            dev->defineByte(0x78, 0x42, Access::ReadOnly);
            auto other = s->addPmbusDevice(0xB4);
            other->defineWord(0x21, 0x0100);
            s->enableTranscript();
        }
    }
    std::shared_ptr<PmbusDevice> b0() { return sim.pmbusDevice(0xB0); }

    SimulatedAdapter sim;
    SimulatedAdapter legacySim;
    SimDriver hid{sim};
    SimDriver legacy{legacySim, false};
};

TEST_F(SimBusTest, WordReadAnswersInTheRequestLayout) {
    const auto answer =
        hid.exchange(frameOf({{SW, 0xB0}, {W, 0x8B}, {SW, 0xB1}, {RA, 0}, {RNP, 0}}, /*seq=*/3));
    ASSERT_EQ(answer.size(), 64u);
    // The sequence number sits in the top three bits and success in bit 0: 3 << 5 is 0x60, plus 1
    // gives 0x61.
    EXPECT_EQ(answer[0], 0x61);  // sequence 3 echoed, success
    EXPECT_EQ(slot(answer, 1), 0xB0);
    EXPECT_EQ(slot(answer, 2), 0x8B);
    EXPECT_EQ(slot(answer, 3), 0xB1);
    // SMBus words travel low byte first, so 0x1234 arrives as 0x34 and then 0x12.
    EXPECT_EQ(slot(answer, 4), 0x34);
    EXPECT_EQ(slot(answer, 5), 0x12);
    // Pair k has its control byte at index 2k - 1 and its data at 2k, so index 9 is the control
    // byte of the fifth pair.
    EXPECT_EQ(answer[9], RNP);  // control bytes echoed
    EXPECT_EQ(sim.transcript(), "S B0 W A 8B A Sr B1 R A 34 A 12 N P\n");
    EXPECT_FALSE(sim.busHeld());
}

TEST_F(SimBusTest, NackEndsTheFrameWithStopAndClearsSuccess) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        const char* transcript;
    };
    // In each transcript the NACKed byte is followed by P, and the pairs after it leave no trace.
    // The read-only register is acknowledged as a command, because it may be read; the refusal
    // comes at the first data byte.
    const Case cases[] = {
        {"no device at the address", frameOf({{SW, 0xB2}, {W, 0x8B}, {SW, 0xB3}, {RNP, 0}}),
         "S B2 W N P\n"},
        {"unknown command", frameOf({{SW, 0xB0}, {W, 0xC9}, {SW, 0xB1}, {RNP, 0}}),
         "S B0 W A C9 N P\n"},
        {"data for a read-only register", frameOf({{SW, 0xB0}, {W, 0x8B}, {W, 0x01}, {WP, 0x02}}),
         "S B0 W A 8B A 01 N P\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The transcript grows from frame to frame, so it is emptied before each case to be
        // compared whole.
        sim.clearTranscript();
        const auto answer = hid.exchange(c.frame);
        EXPECT_EQ(answer[0] & 0x01, 0);
        EXPECT_EQ(sim.transcript(), c.transcript);
        EXPECT_FALSE(sim.busHeld());
    }
    EXPECT_EQ(b0()->value(0x8B), 0x1234);
    // The bus was released: the next frame starts a fresh transaction.
    const auto answer =
        hid.exchange(frameOf({{SW, 0xB0}, {W, 0x8B}, {SW, 0xB1}, {RA, 0}, {RNP, 0}}));
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(slot(answer, 4), 0x34);
}

TEST_F(SimBusTest, BytesThatDoNotFitTheBusStateFailTheFrame) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    };
    // The cases share one adapter, so each must leave the bus idle for the next; a bus left held
    // would change what "idle bus" means in a later case.
    const Case cases[] = {
        {"write with no START on an idle bus", frameOf({{WP, 0x55}})},
        {"read after a write address", frameOf({{SW, 0xB0}, {RNP, 0}})},
        {"read on an idle bus", frameOf({{RNP, 0}})},
        {"write while the device sends", frameOf({{SW, 0xB1}, {WP, 0x00}})},
        {"read after the host's NACK", frameOf({{SW, 0xB1}, {RN, 0}, {RNP, 0}})},
        {"unknown opcode", frameOf({{SW, 0xB0}, {0x05, 0}})},
        {"reserved control bits", frameOf({{SW | 0x20, 0xB0}})},
        // After an acknowledged byte the device sends on: the host must NACK
        // the last byte before a STOP or a repeated START.
        {"STOP after an acknowledged read byte",
         frameOf({{SW, 0xB0}, {W, 0x8B}, {SW, 0xB1}, {RA, 0}, {RA | 0x10, 0}})},
        {"repeated START after an acknowledged read byte",
         frameOf({{SW, 0xB1}, {RA, 0}, {SW, 0xB4}, {W, 0x21}, {SW, 0xB5}, {RNP, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = hid.exchange(c.frame);
        EXPECT_EQ(answer[0] & 0x01, 0);
        EXPECT_FALSE(sim.busHeld());
    }
}

TEST_F(SimBusTest, LegacyFrameWithMoreThanThreePairsFailsWithoutBusTraffic) {
    auto frame = frameOf({{SW, 0xB0}, {W, 0x21}, {W, 0x11}});
    // Four pairs would need 1 + 2 * 4 = 9 bytes, one more than the frame has.
    frame[0] = 4;  // claims a fourth pair that an 8-byte frame cannot hold
    const auto answer = legacy.exchange(frame);
    ASSERT_EQ(answer.size(), 8u);
    EXPECT_EQ(answer[0] & 0x01, 0);
    // An empty transcript shows that the count is checked before the first START, not after three
    // valid pairs have run.
    EXPECT_EQ(legacySim.transcript(), "");
}

TEST_F(SimBusTest, FrameWithoutStopLeavesTheBusHeldForTheNext) {
    auto answer = legacy.exchange(frameOf({{SW, 0xB0}, {W, 0x8B}}, 1));
    EXPECT_EQ(answer[0], 0x21);
    EXPECT_TRUE(legacySim.busHeld());
    // There is no P and no line end yet: the transaction is still open, though the frame itself
    // succeeded.
    EXPECT_EQ(legacySim.transcript(), "S B0 W A 8B A");

    answer = legacy.exchange(frameOf({{SW, 0xB1}, {RA, 0}, {RNP, 0}}, 2));
    EXPECT_EQ(answer[0], 0x41);
    // This frame carries a single address pair, so the word starts in slot 2 rather than slot 4.
    EXPECT_EQ(slot(answer, 2), 0x34);
    EXPECT_EQ(slot(answer, 3), 0x12);
    EXPECT_FALSE(legacySim.busHeld());
    EXPECT_EQ(legacySim.transcript(), "S B0 W A 8B A Sr B1 R A 34 A 12 N P\n");
}

TEST_F(SimBusTest, GroupCommandTakesEffectAtTheFinalStop) {
    auto answer = hid.exchange(frameOf({{SW, 0xB0}, {W, 0x21}, {W, 0x9A}, {W, 0x02}}));
    EXPECT_EQ(answer[0], 0x01);
    // The data bytes 0x9A and 0x02 are acknowledged but held back by the device until a STOP
    // arrives.
    EXPECT_EQ(b0()->value(0x21), 0x0266) << "no STOP yet";

    answer = hid.exchange(frameOf({{SW, 0xB4}, {W, 0x21}, {W, 0x33}, {WP, 0x01}}));
    EXPECT_EQ(answer[0], 0x01);
    // The repeated START to 0xB4 did not apply the first write; the STOP after the second one
    // applies both, here as 0x02 << 8 | 0x9A = 0x029A.
    EXPECT_EQ(b0()->value(0x21), 0x029A);
    EXPECT_EQ(sim.pmbusDevice(0xB4)->value(0x21), 0x0133);
    EXPECT_EQ(sim.transcript(), "S B0 W A 21 A 9A A 02 A Sr B4 W A 21 A 33 A 01 A P\n");
}

TEST_F(SimBusTest, AdapterOpcodesUseTheirSlotsAndLeaveTheBusAlone) {
    // One pair fills the data slot at index 2 with 0x23. The appended 0x45 lands at index 3, where
    // a second pair would have its control byte, and together they form the port value 0x2345.
    auto frame = frameOf({{0x02, 0x23}});
    frame.push_back(0x45);  // low byte after the single pair
    EXPECT_EQ(hid.exchange(frame)[0], 0x01);
    EXPECT_EQ(sim.parallelPort(), 0x2345);

    sim.setParallelPort(0xABCD);
    auto answer = hid.exchange(frameOf({{0x03, 0}}));
    EXPECT_EQ(answer[0], 0x01);
    // The port is answered high byte first, the opposite of an SMBus word.
    EXPECT_EQ(answer[2], 0xAB);
    EXPECT_EQ(answer[3], 0xCD);

    legacySim.setFirmwareVersion(7);
    answer = legacy.exchange(frameOf({{0x04, 0}}, 5));
    EXPECT_EQ(answer[0], 0xA1);
    EXPECT_EQ(answer[2], 7);
    EXPECT_EQ(sim.transcript(), "");
}

TEST_F(SimBusTest, ExchangeLogRecordsEveryFrameWithItsThread) {
    sim.enableExchangeLog();
    unsigned observed = 0;
    sim.setExchangeObserver([&](const ExchangeRecord&) { ++observed; });
    const auto request = frameOf({{SW, 0xB0}, {W, 0x8B}, {SW, 0xB1}, {RA, 0}, {RNP, 0}});
    hid.exchange(request);
    // Joining at once puts the second frame after the first in the log, and lets the plain counter
    // be read below without a race.
    std::thread([&] { hid.exchange(frameOf({{0x04, 0}}, 1)); }).join();

    const auto log = sim.exchangeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(observed, 2u);
    EXPECT_EQ(log[0].counter + 1, log[1].counter);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    EXPECT_NE(log[1].thread, std::this_thread::get_id());
    // The comparison covers the length of the request that was sent, so bytes the log may hold
    // behind it do not matter.
    EXPECT_TRUE(std::equal(request.begin(), request.end(), log[0].request.begin()));
    // Index 8 is the data slot of the fourth pair, which holds the low byte of 0x1234.
    EXPECT_EQ(log[0].answer[8], 0x34);
    EXPECT_EQ(sim.framesExecuted(), 2u);
    sim.clearExchangeLog();
    EXPECT_TRUE(sim.exchangeLog().empty());
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
