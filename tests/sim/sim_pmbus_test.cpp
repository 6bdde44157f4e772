// The simulated PMBus device, driven with hand-written frames: PEC on writes
// and reads, pages and page-plus commands, SMBALERT_MASK, the 0xFE and 0xD0
// spaces, Send/Receive Byte, blocks and the process call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ravlon/PacketErrorCode.h"
#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Callers list the address bytes as well, because the PEC covers them: a write starts with 0xB0,
// and a read adds 0xB1 where the repeated START falls.
std::uint8_t pecOf(const Bytes& bytes) { return smbusPec(bytes); }

class SimPmbusTest : public ::testing::Test {
protected:
    // Every test starts from these registers, so the expected values below come from here.
    // Changing one means changing the frames and PECs that quote it.
    SimPmbusTest() {
        dev = sim.addPmbusDevice(0xB0, 2);
        dev->defineByte(0x01, 0x80);
        dev->defineSendByte(0x03);
        dev->defineWord(0x21, 0x0266);
        // Page 1 gets a value of its own, so that a read from the wrong page shows: page 0 answers
        // 66 02 and page 1 answers CD 34.
        dev->setValue(0x21, 0x34CD, 1);
        dev->defineByte(0x78, 0x43, Access::ReadOnly);  // NONE_OF_THE_ABOVE: STATUS_VOUT has a flag
        dev->defineByte(0x7A, 0x10, Access::ReadOnly);
        dev->defineWord(0x8B, 0x1234, Access::ReadOnly);
        dev->defineBlock(0x99, std::string_view("KORVANE"));
        dev->defineBlock(0x9E, std::string_view("SN1"), Access::ReadWrite);
        dev->defineProcessCall(0xE0);
        dev->defineExtended(0x10, RegisterKind::Word, 0x1234);
        // One address fits in a single byte and the next needs two, which lets the 0xD0 test send
        // both address lengths.
        dev->defineWide(0x0042, 0xBEEF);
        dev->defineWide(0x1234, 0xCAFE);
        sim.enableTranscript();
    }

    // The lowest bit of the answer's first element tells whether the whole frame went through. It
    // does not tell whether the device used the data, so the tests also check the register.
    bool write(const Bytes& bytes) { return driver.exchange(writeTransaction(0xB0, bytes))[0] & 1; }
    // The n bytes read after `command`, or nullopt when the frame failed.
    std::optional<Bytes> read(const Bytes& command, std::size_t n) {
        const auto answer = driver.exchange(readTransaction(0xB0, command, n));
        if (!(answer[0] & 1)) return std::nullopt;
        // Counts the slots of the frame: the address, the command bytes and the repeated address,
        // then n reads. For {0x8B} and n = 3 that is 1 + 2 + 3 = 6, of which the last 3 hold data.
        // Without a command only the read address comes first.
        const std::size_t pairs = (command.empty() ? 1 : command.size() + 2) + n;
        return lastSlots(answer, pairs, n);
    }

    // Must stay declared above the driver, whose initializer uses it; members are built in
    // declaration order.
    SimulatedAdapter sim;
    SimDriver driver{sim};
    std::shared_ptr<PmbusDevice> dev;
};

TEST(SimPec, IsCrc8Smbus) {
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xF4 is the published check value of this CRC for the nine digits. An empty message leaves
    // the starting value, 0.
    EXPECT_EQ(smbusPec(digits), 0xF4);
    EXPECT_EQ(smbusPec({}), 0x00);
}

TEST_F(SimPmbusTest, WriteCarryingOneMoreByteIsCheckedAsPec) {
    // Words travel low byte first, so the bytes 9A 02 store 0x029A. The PEC also covers the
    // address byte that write() puts in front.
    const std::uint8_t good = pecOf({0xB0, 0x21, 0x9A, 0x02});
    struct Case {
        const char* what;
        Bytes bytes;
        bool acked;
        std::uint16_t after;
    };
    const Case cases[] = {
        {"no PEC", {0x21, 0x9A, 0x02}, true, 0x029A},
        {"good PEC", {0x21, 0x9A, 0x02, good}, true, 0x029A},
        {"bad PEC", {0x21, 0x9A, 0x02, static_cast<std::uint8_t>(good ^ 0x80)}, false, 0x0266},
        {"a byte after the PEC", {0x21, 0x9A, 0x02, good, 0x00}, false, 0x0266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted case leaves 0x029A behind, so the register is reset before each case. The
        // discard counter keeps running, which is why it is compared with its value just before
        // the write.
        dev->setValue(0x21, 0x0266);
        const unsigned discarded = dev->writesDiscarded();
        EXPECT_EQ(write(c.bytes), c.acked);
        EXPECT_EQ(dev->value(0x21), c.after);
        EXPECT_EQ(dev->writesDiscarded(), discarded + (c.acked ? 0 : 1));
    }
}

TEST_F(SimPmbusTest, ReadOnePastTheDataGetsPecOverTheWholeTransaction) {
    const std::uint8_t pec = pecOf({0xB0, 0x8B, 0xB1, 0x34, 0x12});
    EXPECT_EQ(read({0x8B}, 3), (Bytes{0x34, 0x12, pec}));
    // The device has nothing left to send after its PEC, so a further byte reads as 0xFF, the
    // level of a released bus.
    EXPECT_EQ(read({0x8B}, 4), (Bytes{0x34, 0x12, pec, 0xFF}));
    // Receive Byte: the read address and the data byte.
    EXPECT_EQ(read({}, 2), (Bytes{0x43, pecOf({0xB1, 0x43})}));

    dev->corruptNextPecs(1);
    // The corrupted PEC differs in bit 0 only, and the data stays right. The second read proves
    // that the request for one bad PEC has been used up.
    EXPECT_EQ(read({0x8B}, 3), (Bytes{0x34, 0x12, static_cast<std::uint8_t>(pec ^ 0x01)}));
    EXPECT_EQ(read({0x8B}, 3), (Bytes{0x34, 0x12, pec}));
}

TEST_F(SimPmbusTest, InvertedPecDeviceSendsAndExpectsTheComplement) {
    dev->setInvertedPec(true);
    const std::uint8_t pec = pecOf({0xB0, 0x8B, 0xB1, 0x34, 0x12});
    // The operand of ~ is promoted to int, so the complement has to be cast back to a byte before
    // it can be compared with one.
    EXPECT_EQ(read({0x8B}, 3), (Bytes{0x34, 0x12, static_cast<std::uint8_t>(~pec)}));

    const std::uint8_t wpec = pecOf({0xB0, 0x21, 0x01, 0x02});
    // The plain PEC is now the wrong one: it is refused and the register keeps 0x0266. The same
    // data with the complement is stored as 0x0201.
    EXPECT_FALSE(write({0x21, 0x01, 0x02, wpec}));
    EXPECT_EQ(dev->value(0x21), 0x0266);
    EXPECT_TRUE(write({0x21, 0x01, 0x02, static_cast<std::uint8_t>(~wpec)}));
    EXPECT_EQ(dev->value(0x21), 0x0201);
}

TEST_F(SimPmbusTest, PageSelectsTheRegistersCommandsReach) {
    EXPECT_EQ(read({0x21}, 2), (Bytes{0x66, 0x02}));
    EXPECT_TRUE(write({0x00, 0x01}));
    EXPECT_EQ(read({0x00}, 1), Bytes{0x01});
    EXPECT_EQ(read({0x21}, 2), (Bytes{0xCD, 0x34}));

    EXPECT_FALSE(write({0x00, 0x02})) << "a two-page device has no page 2";
    // The refused page write leaves the earlier selection, page 1, in force.
    EXPECT_EQ(dev->page(), 1);

    // Page 0xFF addresses all pages at once, so the single word write that follows lands in both.
    EXPECT_TRUE(write({0x00, 0xFF}));
    EXPECT_TRUE(write({0x21, 0x00, 0x10}));
    EXPECT_EQ(dev->value(0x21, 0), 0x1000);
    EXPECT_EQ(dev->value(0x21, 1), 0x1000);
}

TEST_F(SimPmbusTest, PagePlusWriteAndReadAddressOnePageWithoutChangingPage) {
    // The count of 4 covers the page, the command and two data bytes. The data 11 22 reaches page
    // 1 as 0x2211, while PAGE itself stays at 0.
    EXPECT_TRUE(write({0x05, 0x04, 0x01, 0x21, 0x11, 0x22}));
    EXPECT_EQ(dev->value(0x21, 1), 0x2211);
    EXPECT_EQ(dev->value(0x21, 0), 0x0266);
    EXPECT_EQ(dev->page(), 0);

    const Bytes withPec{0x05, 0x04, 0x00, 0x21, 0x33, 0x44};
    Bytes frame = withPec;
    // The address is added only to compute the PEC. The frame that is sent leaves it out, because
    // write() supplies it.
    frame.insert(frame.begin(), 0xB0);
    Bytes pecd = withPec;
    pecd.push_back(pecOf(frame));
    EXPECT_TRUE(write(pecd));
    EXPECT_EQ(dev->value(0x21, 0), 0x4433);

    // A byte register takes count 3: page, command and one data byte. The same count on the word
    // register 0x21 is refused.
    EXPECT_TRUE(write({0x05, 0x03, 0x01, 0x01, 0x00}));
    EXPECT_EQ(dev->value(0x01, 1), 0x00);
    EXPECT_FALSE(write({0x05, 0x03, 0x01, 0x21, 0x11})) << "count 3 does not fit a word register";
    EXPECT_FALSE(write({0x05, 0x04, 0x07, 0x21, 0x11, 0x22})) << "no page 7";

    // The answer starts with its own byte count, 2 for a word and 1 for a byte, and the PEC below
    // includes that count.
    EXPECT_EQ(read({0x06, 0x02, 0x01, 0x21}, 3), (Bytes{0x02, 0x11, 0x22}));
    const std::uint8_t pec = pecOf({0xB0, 0x06, 0x02, 0x01, 0x01, 0xB1, 0x01, 0x00});
    EXPECT_EQ(read({0x06, 0x02, 0x01, 0x01}, 3), (Bytes{0x01, 0x00, pec}));
    EXPECT_EQ(read({0x06, 0x03, 0x01, 0x21}, 3), std::nullopt) << "page-plus read needs count 2";
}

TEST_F(SimPmbusTest, SmbalertMaskHasAWriteAndAProcessCallReadForm) {
    EXPECT_TRUE(write({0x1B, 0x7A, 0x55}));
    // The mask belongs to one status register on one page: 0x55 is set on page 0, and page 1 still
    // reads 0x00.
    EXPECT_EQ(dev->smbalertMask(0x7A), 0x55);
    EXPECT_EQ(dev->smbalertMask(0x7A, 1), 0x00);
    // The read form sends a count of 1 and the status command, and gets back a count of 1 and the
    // mask of the current page.
    EXPECT_EQ(read({0x1B, 0x01, 0x7A}, 2), (Bytes{0x01, 0x55}));
    dev->setPage(1);
    EXPECT_EQ(read({0x1B, 0x01, 0x7A}, 2), (Bytes{0x01, 0x00}));
}

TEST_F(SimPmbusTest, ExtendedAndWideRegisterSpaces) {
    EXPECT_EQ(read({0xFE, 0x10}, 2), (Bytes{0x34, 0x12}));
    EXPECT_TRUE(write({0xFE, 0x10, 0xCD, 0xAB}));
    EXPECT_EQ(dev->extendedValue(0x10), 0xABCD);
    EXPECT_EQ(read({0xFE, 0x99}, 2), std::nullopt);

    // A single address byte 0x42 means register 0x0042. With two bytes the low one comes first, so
    // 34 12 reaches 0x1234.
    EXPECT_EQ(read({0xD0, 0x42}, 2), (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(read({0xD0, 0x34, 0x12}, 2), (Bytes{0xFE, 0xCA}));
    const std::uint8_t pec = pecOf({0xB0, 0xD0, 0x34, 0x12, 0xB1, 0xFE, 0xCA});
    EXPECT_EQ(read({0xD0, 0x34, 0x12}, 3), (Bytes{0xFE, 0xCA, pec}));
    EXPECT_FALSE(write({0xD0, 0x34, 0x12, 0x00})) << "the 0xD0 space is read-only";
}

TEST_F(SimPmbusTest, SendByteAndReceiveByte) {
    EXPECT_EQ(read({}, 1), Bytes{0x43});
    EXPECT_TRUE(write({0x03}));
    EXPECT_EQ(dev->sendByteCount(0x03), 1u);
    EXPECT_EQ(dev->value(0x78), 0x00) << "CLEAR_FAULTS clears the status registers";
    EXPECT_EQ(dev->value(0x7A), 0x00);
    // A PEC may follow a Send Byte too. It is checked and not taken as data, so the command counts
    // as run once more.
    EXPECT_TRUE(write({0x03, pecOf({0xB0, 0x03})}));
    EXPECT_EQ(dev->sendByteCount(0x03), 2u);

    // Drops the frames sent so far, so that the comparison below sees the failed read alone.
    sim.clearTranscript();
    // The device acknowledges the command but NACKs the read address, as 0x03 has no data to
    // return.
    EXPECT_EQ(read({0x03}, 1), std::nullopt);
    EXPECT_EQ(sim.transcript(), "S B0 W A 03 A Sr B1 R N P\n");
    EXPECT_EQ(dev->sendByteCount(0x03), 2u) << "a command set up for a read does not run";
}

TEST_F(SimPmbusTest, BlocksAndTheProcessCall) {
    EXPECT_EQ(read({0x99}, 8), (Bytes{7, 'K', 'O', 'R', 'V', 'A', 'N', 'E'}));
    // The new block is shorter than the old "SN1", and the stored length follows the count sent.
    EXPECT_TRUE(write({0x9E, 0x02, 'X', 'Y'}));
    EXPECT_EQ(dev->block(0x9E), (Bytes{'X', 'Y'}));
    EXPECT_FALSE(write({0x99, 0x01, 'Z'}));
    EXPECT_EQ(dev->block(0x99)->size(), 7u);

    // The process call answers with the count and the bytes in reverse: 01 02 03 comes back as 03
    // 02 01. An empty block gives just a count of 0.
    EXPECT_EQ(read({0xE0, 0x03, 0x01, 0x02, 0x03}, 4), (Bytes{0x03, 0x03, 0x02, 0x01}));
    EXPECT_EQ(read({0xE0, 0x00}, 1), Bytes{0x00});
}

TEST_F(SimPmbusTest, WritesThatCannotTakeEffect) {
    EXPECT_FALSE(write({0x8B, 0x00, 0x00})) << "read-only";
    EXPECT_FALSE(write({0xC9, 0x00})) << "unknown command";
    EXPECT_EQ(dev->value(0x8B), 0x1234);

    const unsigned discarded = dev->writesDiscarded();
    // The device cannot know that a byte is missing until the STOP, when all bytes are already
    // acknowledged. Only the discard counter and the unchanged register show the loss.
    EXPECT_TRUE(write({0x21, 0x99})) << "every byte is acknowledged";
    EXPECT_EQ(dev->value(0x21), 0x0266) << "but a word write cut short is discarded";
    EXPECT_EQ(dev->writesDiscarded(), discarded + 1);
}

TEST_F(SimPmbusTest, APecEndsTheTransaction) {
    // PAGE_PLUS_READ carries its one PEC after the bytes read, never before
    // the repeated START.
    const std::uint8_t early = pecOf({0xB0, 0x06, 0x02, 0x01, 0x21});
    // The PEC itself is acknowledged, but it closes the message, so the read address after the
    // repeated START is NACKed and no data byte is read.
    const auto answer = driver.exchange(frameOf({{SW, 0xB0},
                                                 {W, 0x06},
                                                 {W, 0x02},
                                                 {W, 0x01},
                                                 {W, 0x21},
                                                 {W, early},
                                                 {SW, 0xB1},
                                                 {RA, 0},
                                                 {RA, 0},
                                                 {RNP, 0}}));
    EXPECT_EQ(answer[0] & 1, 0);
    // Two hex digits and the terminating zero.
    char pecText[3];
    std::snprintf(pecText, sizeof pecText, "%02X", early);
    EXPECT_EQ(sim.transcript(),
              std::string("S B0 W A 06 A 02 A 01 A 21 A ") + pecText + " A Sr B1 R N P\n");
}

TEST_F(SimPmbusTest, AWriteBeyondThoseWaitingForTheStopIsRefused) {
    // Five writes of OPERATION before one STOP: the device holds four.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    // Only the value 0x15 goes out with a STOP. The writes 0x11 to 0x14 each end in a repeated
    // START and are held; they then take effect in order, so 0x14 is the value that remains.
    for (std::uint8_t v = 0x11; v <= 0x15; ++v) {
        pairs.insert(pairs.end(), {{SW, 0xB0}, {W, 0x01}, {v == 0x15 ? WP : W, v}});
    }
    EXPECT_EQ(driver.exchange(frameOf(pairs))[0] & 1, 0) << "the fifth write's value is NACKed";
    EXPECT_EQ(dev->value(0x01), 0x14) << "the four before it take effect at the STOP";
}

TEST_F(SimPmbusTest, DeviceThatStopsAnsweringNacksItsAddress) {
    dev->setAnswering(false);
    EXPECT_FALSE(write({0x21, 0x01, 0x02}));
    // The transfer ends at the address, so none of the three data bytes appears on the bus.
    EXPECT_EQ(sim.transcript(), "S B0 W N P\n");
    dev->setAnswering(true);
    EXPECT_TRUE(write({0x21, 0x01, 0x02}));
    EXPECT_EQ(dev->value(0x21), 0x0201);
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
