// VOUT_MODE in each mode and the COEFFICIENTS process call, text blocks
// longer than one frame, the default board's lab regulator, and the
// malformed transactions a simulated device refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ravlon/PacketErrorCode.h"
#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kVoutMode = 0x20;
constexpr std::uint8_t kVoutCommand = 0x21;
constexpr std::uint8_t kCoefficients = 0x30;
constexpr std::uint8_t kReadVout = 0x8B;

// Joins two bytes received low byte first: 0x66, 0x02 gives 0x0266. The caller must pass at least
// two bytes.
std::uint16_t wordOf(const Bytes& bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

class SimFormatsTest : public ::testing::Test {
protected:
    // The ASSERT leaves load() but not the test: after a parse error the failure is recorded and
    // the adapter keeps the devices it had.
    void load(const std::string& text) {
        BoardParseError error;
        const auto board = parseSimulatedBoard(text, &error);
        ASSERT_TRUE(board) << error.line << ": " << error.message;
        sim.loadBoard(*board);
    }
    bool write(std::uint8_t address, const Bytes& bytes) {
        return driver.exchange(writeTransaction(address, bytes))[0] & 1;
    }
    // Gives the n bytes read, or nullopt if the frame's success bit is clear. The whole
    // transaction has to fit one frame.
    std::optional<Bytes> read(std::uint8_t address, const Bytes& command, std::size_t n) {
        const auto answer = driver.exchange(readTransaction(address, command, n));
        if (!(answer[0] & 1)) return std::nullopt;
        // The pairs are the write address, the command bytes, the read address and the n data
        // bytes. A word read with a one-byte command has 1 + 2 + 2 = 5 pairs, and its data is in
        // the last two.
        return lastSlots(answer, command.size() + 2 + n, n);
    }

    SimulatedAdapter sim;
    SimDriver driver{sim};
};

// --- Number formats ----------------------------------------------------------------

TEST(SimFormats, IeeeHalfAndDirectEncoders) {
    struct Half {
        double value;
        std::optional<std::uint16_t> word;
    };
    // 65504 is the largest finite half. 65519 lies less than half a step above it and rounds down;
    // 65520 is exactly halfway, would round up to 65536 and so has no word.
    const Half halves[] = {
        {0.0, 0x0000},
        {1.0, 0x3C00},
        {5.0, 0x4500},
        {-2.0, 0xC000},
        {65504.0, 0x7BFF},
        {65519.0, 0x7BFF},
        {65520.0, std::nullopt},
        {std::ldexp(1.0, -24), 0x0001},  // the smallest subnormal
        {std::ldexp(1023.0, -24), 0x03FF},
        {std::ldexp(1.0, -14), 0x0400},
        {1.0 + std::ldexp(1.0, -11), 0x3C01},  // half a step rounds away from zero
        {std::nan(""), std::nullopt},
    };
    for (const Half& h : halves) {
        SCOPED_TRACE(h.value);
        EXPECT_EQ(encodeIeeeHalf(h.value), h.word);
        // Leaves out the two values that were rounded while encoding, 65519 and 1 + 2^-11, since
        // decoding gives the rounded number and not the original.
        if (h.word && std::isfinite(h.value) && h.value != 65519.0 && h.word != 0x3C01) {
            EXPECT_EQ(decodeIeeeHalf(*h.word), h.value);
        }
    }
    // All exponent bits set and an empty fraction is infinity. The decoder accepts it, while the
    // encoder gives no word for values beyond the finite range.
    EXPECT_EQ(decodeIeeeHalf(0x7C00), HUGE_VAL);

    const DirectCoefficients c{.m = 125, .b = 0, .R = 1};
    // DIRECT computes Y = (m * X + b) * 10^R, here 125 * 12 * 10 = 15000.
    EXPECT_EQ(encodeDirect(12.0, c), 15000);
    EXPECT_DOUBLE_EQ(decodeDirect(15000, c), 12.0);
    // 26.3 * 125 * 10 = 32875, more than a signed 16-bit word holds.
    EXPECT_EQ(encodeDirect(26.3, c), std::nullopt) << "Y above 32767";
    const DirectCoefficients offset{.m = -2, .b = 100, .R = -1};
    EXPECT_EQ(encodeDirect(-10.0, offset), 12);  // (20 + 100) / 10
    // Decoding undoes the steps in reverse: 12 * 10 = 120, minus 100 is 20, divided by -2 is -10.
    EXPECT_DOUBLE_EQ(decodeDirect(12, offset), -10.0);
    // (2000 + 100) / 10 = 210: a large negative input gives a positive word because m is negative.
    EXPECT_EQ(encodeDirect(-1000.0, offset), 210);
}

TEST_F(SimFormatsTest, VoutModeInEachModeAndVoutValuesInIt) {
    load(R"(
device 0x60 pages 4
  page 0
  vout_mode linear -9
  vout 0x21 1.2
  page 1
  vout_mode vid 1
  word 0x21 0x0097
  page 2
  vout_mode direct
  coefficients 0x21 125 0 1
  vout 0x21 12.0
  page 3
  vout_mode half
  vout 0x21 5.0
)");
    const auto dev = sim.pmbusDevice(0x60);
    struct Page {
        std::uint8_t mode;
        std::uint16_t word;
        std::optional<double> value;
    };
    // The mode is in the top three bits and its parameter in the low five: -9 in five-bit two's
    // complement is 0x17, and VID code 1 gives 0x20 | 1 = 0x21. On page 0, 1.2 * 512 = 614.4 is
    // stored as 614 = 0x0266, which reads back as 614 / 512 = 1.19921875.
    const Page pages[] = {{0x17, 0x0266, 1.19921875},
                          {0x21, 0x0097, std::nullopt},
                          {0x40, 15000, 12.0},
                          {0x60, 0x4500, 5.0}};
    for (std::uint8_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(int{p});
        // Bus reads follow the PAGE register, so it is written first; voutValue below takes the
        // page as an argument instead.
        ASSERT_TRUE(write(0x60, {0x00, p}));
        EXPECT_EQ(read(0x60, {kVoutMode}, 1), Bytes{pages[p].mode});
        EXPECT_EQ(wordOf(*read(0x60, {kVoutCommand}, 2)), pages[p].word);
        // The VID page has a word but no value in volts, which is why its board line gives the raw
        // word.
        EXPECT_EQ(dev->voutValue(kVoutCommand, p), pages[p].value);
    }
    EXPECT_EQ(dev->voutExponent(0), -9);
    EXPECT_EQ(dev->voutExponent(2), std::nullopt) << "no exponent outside linear mode";
}

TEST(SimFormats, VoutValuesTheModeCannotCarryAreBoardErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is a fragment to be found in the error text. Some limits in numbers: 30.0 * 125
    // * 10 = 37500 exceeds 32767, 70000 exceeds the largest half, VID code 32 needs a sixth bit,
    // and m = 40000 does not fit a signed word. In the two-page case the reading is defined for
    // all pages, so noise given under page 1 finds no reading there.
    const Case cases[] = {
        {"device 0x60\n vout_mode direct\n linear16 0x21 1.0", "linear mode"},
        {"device 0x60\n vout_mode vid 1\n vout 0x21 1.0", "VID mode"},
        {"device 0x60\n vout_mode direct\n vout 0x21 1.0", "needs coefficients"},
        {"device 0x60\n vout_mode direct\n coefficients 0x21 125 0 1\n vout 0x21 30.0",
         "no VOUT word"},
        {"device 0x60\n vout_mode half\n vout 0x21 70000", "no VOUT word"},
        {"device 0x60\n vout 0x21 1.0", "needs vout_mode"},
        {"device 0x60\n vout_mode vid 32", "out of range"},
        {"device 0x60\n vout_mode half 3", "unexpected"},
        {"device 0x60\n coefficients 0x21 40000 0 1", "out of range"},
        {"device 0x60\n noise 0x8C 0.1", "needs a linear11"},
        {"device 0x60\n word 0x8C 5\n drift 0x8C 0.1", "needs a linear11"},
        {"device 0x60\n linear11 0x8C 1.0\n noise 0x8C -1", "below 0"},
        {"device 0x60\n linear11 0x8C 1.0\n fault 0x8C 2.0 soon", "after <reads>"},
        {"device 0x60\n linear11 0x8C 1.0\n fault 0x8C 2.0 at -1", "out of range"},
        {"device 0x60 pages 2\n linear11 0x8C 1.0\n page 1\n noise 0x8C 0.1", "on this page"},
        {"device 0x60 seed -1", "out of range"},
        {"device 0x60\n byte 0x30 1", "built into"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BoardParseError error;
        EXPECT_FALSE(parseSimulatedBoard(c.text, &error));
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

// --- COEFFICIENTS --------------------------------------------------------------------

TEST_F(SimFormatsTest, CoefficientsAnswersAsABlockProcessCall) {
    // Coefficients are given for READ_VOUT on page 1 alone, and no register 0x8B is defined: the
    // answer comes from the coefficient table, not from a register.
    load(R"(
device 0x60 pages 2
  byte 0x7E 0x00 ro
  page 1
  vout_mode direct
  coefficients 0x8B -300 -2 -3
)");
    ASSERT_TRUE(write(0x60, {0x00, 0x01}));
    // The first byte is the count, then m and b low byte first and R as one byte: -300 is 0xFED4,
    // -2 is 0xFFFE and -3 is 0xFD.
    const Bytes answer{5, 0xD4, 0xFE, 0xFE, 0xFF, 0xFD};  // m -300, b -2, R -3
    // The request is a block of its own: count 2, the command asked about, and the direction. Six
    // bytes come back, the count and the five it announces.
    EXPECT_EQ(read(0x60, {kCoefficients, 2, kReadVout, 1}, 6), answer);
    EXPECT_EQ(read(0x60, {kCoefficients, 2, kReadVout, 0}, 6), answer) << "the same for writes";
    // The PEC of a process call runs over both halves of the transaction, including both address
    // bytes and both counts. Reading a seventh byte makes the device send it.
    const std::uint8_t pec = smbusPec(
        Bytes{0x60, kCoefficients, 2, kReadVout, 1, 0x61, 5, 0xD4, 0xFE, 0xFE, 0xFF, 0xFD});
    EXPECT_EQ(read(0x60, {kCoefficients, 2, kReadVout, 1}, 7)->back(), pec);

    struct Refused {
        const char* what;
        Bytes command;
        std::uint8_t cml;
    };
    const Refused refused[] = {
        {"a command without coefficients", {kCoefficients, 2, kVoutCommand, 1}, 0x40},
        {"a count other than 2", {kCoefficients, 3, kReadVout, 1}, 0x40},
        {"a direction above 1", {kCoefficients, 2, kReadVout, 2}, 0x40},
        {"the request cut short", {kCoefficients, 2, kReadVout}, 0x40},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        // Clears STATUS_CML on page 1, the page selected above, so the bit found afterwards
        // belongs to this case.
        sim.pmbusDevice(0x60)->setValue(0x7E, 0, 1);
        EXPECT_EQ(read(0x60, r.command, 6), std::nullopt);
        EXPECT_EQ(sim.pmbusDevice(0x60)->value(0x7E, 1), r.cml);
    }
    ASSERT_TRUE(write(0x60, {0x00, 0x00}));
    EXPECT_EQ(read(0x60, {kCoefficients, 2, kReadVout, 1}, 6), std::nullopt)
        << "page 0 has no coefficients";
    // With no coefficients on the page at all the command itself is unsupported, 0x80. On page 1,
    // which has some, asking for the wrong command was invalid data, 0x40.
    EXPECT_EQ(sim.pmbusDevice(0x60)->value(0x7E, 0), 0x80) << "unsupported there";
}

// --- Long text blocks ------------------------------------------------------------------

// A block longer than a HID frame holds is read across frames, with the bus
// held between them, as a host reads it.
TEST_F(SimFormatsTest, TextBlocksUpTo255BytesReadAcrossFrames) {
    std::string text;
    // The letters run on through A to Z, so a byte lost or read twice where two frames meet would
    // shift the rest and show in the comparison.
    for (int i = 0; text.size() < 255; ++i) text += static_cast<char>('A' + i % 26);
    load("device 0x60\n block 0x99 \"" + text + "\"\n");
    // A 64-byte frame holds 31 pairs (1 + 2 * 31 = 63 bytes). Three go to addressing, which leaves
    // 28 reads, each acknowledged so that the device sends on.
    std::vector<Pair> first{{SW, 0x60}, {W, 0x99}, {SW, 0x61}};
    while (first.size() < 31) first.emplace_back(RA, 0);
    Bytes received;
    auto answer = driver.exchange(frameOf(first));
    ASSERT_EQ(answer[0] & 1, 1);
    // The data starts in slot 4, behind the two addresses and the command, and the first byte
    // received is the block count.
    for (std::size_t k = 4; k <= 31; ++k) received.push_back(slot(answer, k));
    // 256 is the count byte plus 255 characters. After the first 28 bytes come seven frames of 31
    // and a last one of 11: 28 + 217 + 11 = 256.
    while (received.size() < 256) {
        std::vector<Pair> more;
        while (more.size() < 31 && received.size() + more.size() < 256) more.emplace_back(RA, 0);
        // Only the very last byte is read with NACK and STOP. Doing that at the end of an earlier
        // frame would end the transfer, and leaving it out here would keep the bus held.
        if (received.size() + more.size() == 256) more.back().first = RNP;
        answer = driver.exchange(frameOf(more));
        ASSERT_EQ(answer[0] & 1, 1);
        // The follow-up frames carry no address pairs, so their data starts in slot 1.
        for (std::size_t k = 1; k <= more.size(); ++k) received.push_back(slot(answer, k));
    }
    EXPECT_FALSE(sim.busHeld());
    ASSERT_EQ(received.front(), 255);
    EXPECT_EQ(std::string(received.begin() + 1, received.end()), text);

    BoardParseError error;
    // One more character makes 256, which the one-byte count cannot express.
    EXPECT_FALSE(parseSimulatedBoard("device 0x60\n block 0x99 \"" + text + "x\"\n", &error));
    EXPECT_NE(error.message.find("longer than 255"), std::string::npos);
}

// --- The default board's lab regulator ---------------------------------------------------

TEST_F(SimFormatsTest, DefaultBoardLabRegulatorShowsEachFeature) {
    sim.loadBoard(defaultSimulatedBoard());
    const auto lab = sim.pmbusDevice(0xB8);
    ASSERT_TRUE(lab);
    ASSERT_EQ(lab->pageCount(), 4u);
    // One mode per page: linear with exponent -10 (0x16 is 22, and 22 - 32 = -10), direct, half,
    // and VID code 1.
    const std::uint8_t modes[] = {0x16, 0x40, 0x60, 0x21};
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(lab->value(kVoutMode, p), modes[p]) << p;
    // 0xC000 is 49152, and 49152 / 1024 = 48. Read as a signed word it would be negative, so this
    // also pins the unsigned reading.
    EXPECT_EQ(lab->value(kVoutCommand, 0), 0xC000) << "48 V, unsigned LINEAR16";
    EXPECT_TRUE(lab->coefficients(kReadVout, 1));
    // More than 32 bytes, the classic SMBus block limit, so both text blocks exercise long blocks.
    EXPECT_GT(lab->block(0x99)->size(), 32u);
    EXPECT_GT(lab->block(0x9A)->size(), 32u);

    // READ_IOUT passes its warning limit from the 11th read.
    for (int i = 1; i <= 11; ++i) {
        // The change depends on the number of reads, so READ_IOUT is read exactly once per round;
        // an extra read would move the point where the warning appears.
        ASSERT_TRUE(read(0xB8, {0x8C}, 2));
        // STATUS_IOUT is clear for rounds 1 to 10 and shows 0x20, the overcurrent warning, in
        // round 11.
        EXPECT_EQ(read(0xB8, {0x7B}, 1), Bytes{static_cast<std::uint8_t>(i <= 10 ? 0x00 : 0x20)})
            << i;
    }
    // Bit 14 is the output current summary. Bit 0 says that something is set which the other bits
    // of the low byte do not name, as a current warning has no bit there.
    EXPECT_EQ(wordOf(*read(0xB8, {0x79}, 2)), 0x4001);

    // The other devices' readings stay within their limits.
    for (const std::uint8_t address : {0x40, 0xB0, 0xB4}) {
        // The values are thrown away: the reads are made so that a reading outside its limits
        // could show up in the status byte checked next.
        for (const std::uint8_t reading : {0x88, 0x8B, 0x8C, 0x8D}) read(address, {reading}, 2);
        EXPECT_EQ(read(address, {0x78}, 1), Bytes{0x00}) << int{address};
    }
}

// --- Malformed transactions ---------------------------------------------------------------

// What a device refuses: the byte it does not acknowledge ends the frame,
// nothing of the transaction takes effect, and STATUS_CML says why, as for
// every refused transaction: 0x80 unsupported command, 0x40 invalid data,
// 0x20 a byte in the PEC's place that is no PEC.
TEST_F(SimFormatsTest, DevicesRefuseMalformedTransactionsAtTheFirstBadByte) {
    load(R"(
device 0x60 pages 2
  byte 0x01 0x80
  word 0x21 0x1234
  block 0x9E "SN" rw
  process 0xE0 reverse
  byte 0x7E 0x00 ro
  word 0x8B 0x0100 ro
)");
    constexpr std::uint8_t kStatusCml = 0x7E;
    sim.enableTranscript();
    struct Case {
        const char* what;
        std::vector<Pair> pairs;
        const char* transcript;
        std::uint8_t cml;
    };
    // PAGE_PLUS_WRITE (0x05) and PAGE_PLUS_READ (0x06) send a count, a page, a command and, for a
    // write, the data. The count covers page and command too, so a word write has 4 and a byte
    // write 3, which is why 4 is refused once byte register 0x01 is named. A request cut short is
    // refused later, at the read address, because until then more bytes could have followed. In
    // the block write, 'Y' arrives in the PEC's place and does not match, so 'Z' is never sent.
    const Case cases[] = {
        {"page-plus write with count 0",
         {{SW, 0x60}, {W, 0x05}, {W, 0x00}, {W, 0x01}, {W, 0x01}, {WP, 0x00}},
         "S 60 W A 05 A 00 N P\n",
         0x40},
        {"page-plus write with count 1",
         {{SW, 0x60}, {W, 0x05}, {W, 0x01}, {W, 0x01}, {WP, 0x01}},
         "S 60 W A 05 A 01 N P\n",
         0x40},
        {"page-plus read with count 0",
         {{SW, 0x60}, {W, 0x06}, {W, 0x00}, {SW, 0x61}, {RA, 0}, {RNP, 0}},
         "S 60 W A 06 A 00 N P\n",
         0x40},
        {"page-plus read with count 1",
         {{SW, 0x60}, {W, 0x06}, {W, 0x01}, {W, 0x01}, {SW, 0x61}, {RNP, 0}},
         "S 60 W A 06 A 01 N P\n",
         0x40},
        {"page-plus read of every page",
         {{SW, 0x60}, {W, 0x06}, {W, 0x02}, {W, 0xFF}, {W, 0x01}, {SW, 0x61}, {RNP, 0}},
         "S 60 W A 06 A 02 A FF N P\n",
         0x40},
        {"page-plus write to a page that is not there",
         {{SW, 0x60}, {W, 0x05}, {W, 0x03}, {W, 0x02}, {W, 0x01}, {WP, 0x00}},
         "S 60 W A 05 A 03 A 02 N P\n",
         0x40},
        {"page-plus write whose count does not fit the register",
         {{SW, 0x60}, {W, 0x05}, {W, 0x04}, {W, 0x01}, {W, 0x01}, {W, 0x00}, {WP, 0x00}},
         "S 60 W A 05 A 04 A 01 A 01 N P\n",
         0x40},
        {"page-plus write to a read-only register",
         {{SW, 0x60}, {W, 0x05}, {W, 0x04}, {W, 0x00}, {W, 0x8B}, {W, 0x00}, {WP, 0x00}},
         "S 60 W A 05 A 04 A 00 A 8B N P\n",
         0x80},
        {"page-plus read cut short before the read",
         {{SW, 0x60}, {W, 0x06}, {W, 0x02}, {W, 0x01}, {SW, 0x61}, {RNP, 0}},
         "S 60 W A 06 A 02 A 01 A Sr 61 R N P\n",
         0x40},
        {"PAGE beyond the pages",
         {{SW, 0x60}, {W, 0x00}, {WP, 0x02}},
         "S 60 W A 00 A 02 N P\n",
         0x40},
        {"block write of more bytes than its count",
         {{SW, 0x60}, {W, 0x9E}, {W, 0x01}, {W, 'X'}, {W, 'Y'}, {WP, 'Z'}},
         "S 60 W A 9E A 01 A 58 A 59 N P\n",
         0x20},  // the byte after them is no PEC
        {"process call read before its count is complete",
         {{SW, 0x60}, {W, 0xE0}, {W, 0x02}, {W, 0x01}, {SW, 0x61}, {RNP, 0}},
         "S 60 W A E0 A 02 A 01 A Sr 61 R N P\n",
         0x40},
        {"read of a word register after a data byte",
         {{SW, 0x60}, {W, 0x21}, {W, 0x00}, {SW, 0x61}, {RNP, 0}},
         "S 60 W A 21 A 00 A Sr 61 R N P\n",
         0x40},
        {"write of a command the device lacks",
         {{SW, 0x60}, {W, 0xC9}, {WP, 0x00}},
         "S 60 W A C9 N P\n",
         0x80},
    };
    const auto dev = sim.pmbusDevice(0x60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clearTranscript();
        // The status is reset for each case, so the value compared below is the result of this
        // transaction alone.
        ASSERT_TRUE(dev->setValue(kStatusCml, 0x00));
        // Taken after the reset and just before the frame, so a difference below can come only
        // from the refused transaction.
        const unsigned applied = dev->writesApplied();
        const auto answer = driver.exchange(frameOf(c.pairs));
        EXPECT_EQ(answer[0] & 1, 0) << "the frame fails";
        EXPECT_EQ(sim.transcript(), c.transcript);
        EXPECT_FALSE(sim.busHeld());
        EXPECT_EQ(dev->writesApplied(), applied);
        EXPECT_EQ(dev->value(kStatusCml), c.cml);
        EXPECT_EQ(dev->value(0x00), 0x00) << "PAGE unchanged";
        // Page 1 is the page that several of the page-plus cases address, so an effect that
        // slipped through would be seen there and not on page 0.
        EXPECT_EQ(dev->value(0x01, 1), 0x80);
        EXPECT_EQ(dev->value(0x21, 1), 0x1234);
        // The block still holds "SN": the 'X' that was acknowledged before the refusal was not
        // stored.
        EXPECT_EQ(dev->block(0x9E), (Bytes{'S', 'N'}));
    }
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
