// Board descriptions: the default board, the text format and its errors, and
// the LINEAR11/LINEAR16 helpers that give registers realistic contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/ChildProcess.h"
#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

// A board file in a folder of this test process's own: another run of the
// suite may be at the same test beside it.
struct BoardFile {
    // Must stay declared before the path: members are initialised in declaration order, and the
    // path is built from this one.
    std::string folder = makeScratchFolder("ravlon-board-");
    // Only a name; the file does not exist until a test writes it.
    std::string path = folder + "/test.board";
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test program.
    ~BoardFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TEST(SimBoard, DefaultBoardHasMultiPageRegulatorsWithDifferentVoutModes) {
    SimulatedAdapter sim(defaultSimulatedBoard());
    const auto core = sim.pmbusDevice(0xB0);
    const auto memory = sim.pmbusDevice(0xB4);
    const auto monitor = sim.pmbusDevice(0x40);
    // Stops the test here if a device is absent, since the lines below dereference all three.
    ASSERT_TRUE(core && memory && monitor);
    EXPECT_EQ(core->pageCount(), 2u);
    EXPECT_EQ(memory->pageCount(), 2u);
    EXPECT_EQ(monitor->pageCount(), 1u);

    // In linear mode the low five bits of VOUT_MODE are a signed exponent: 0x17 is 23 - 32 = -9
    // and 0x14 is 20 - 32 = -12.
    EXPECT_EQ(core->value(0x20, 0), 0x17);
    EXPECT_EQ(core->value(0x20, 1), 0x14);
    EXPECT_NE(memory->voutExponent(0), memory->voutExponent(1));
    // The tolerance covers the mantissa's rounding: 1.2 * 512 = 614.4 is stored as 614, which
    // reads back as about 1.1992.
    EXPECT_NEAR(*core->linear16(0x8B, 0), 1.2, 0.002);
    EXPECT_NEAR(*core->linear16(0x8B, 1), 3.3, 0.002);
    EXPECT_EQ(core->value(0x21, 0), 0x0266) << "1.2 V with exponent -9";
    EXPECT_DOUBLE_EQ(*core->linear11(0x88), 12.0);
    EXPECT_NEAR(*monitor->linear11(0x97), 38.5, 0.1);
    const std::string id = "KORVANE";
    EXPECT_EQ(core->block(0x99), std::vector<std::uint8_t>(id.begin(), id.end()));

    // And on the bus: VOUT_MODE of page 1 after selecting it.
    SimDriver hid(sim);
    // Command 0x00 is PAGE. The selection has to come first, as the read that follows names no
    // page of its own.
    hid.exchange(writeTransaction(0xB0, {0x00, 0x01}));
    const auto answer = hid.exchange(readTransaction(0xB0, {0x20}, 1));
    EXPECT_EQ(answer[0], 0x01);
    // The data byte follows the write address, the command and the read address, hence slot 4.
    EXPECT_EQ(slot(answer, 4), 0x14);
}

TEST(SimBoard, ParsesEveryKindOfLine) {
    BoardParseError error;
    const auto board = parseSimulatedBoard(R"(
# a comment line
device 0x60 pages 2 inverted-pec receive 0x79 name test   # trailing comment
  send 0x03
  byte 0x01 0x80 ro
  word 0x79 0x1234
  linear11 0x88 12.0 ro
  block 0x99 "A B#C"
  block 0x9E hex 0x01 2 0x03 rw
  process 0xE0 echo
  extended 0x10 byte 0x5A ro
  wide 0x1234 0xCAFE
  page 1
  vout_mode -12
  linear16 0x21 3.3
)",
                                           &error);
    ASSERT_TRUE(board) << error.line << ": " << error.message;
    SimulatedAdapter sim(*board);
    const auto dev = sim.pmbusDevice(0x60);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->pageCount(), 2u);
    EXPECT_TRUE(dev->invertedPec());
    // The line stood before any page line, so it applies to page 1 as well.
    EXPECT_EQ(dev->value(0x01, 1), 0x80);
    EXPECT_EQ(dev->value(0x79), 0x1234);
    EXPECT_DOUBLE_EQ(*dev->linear11(0x88), 12.0);
    // A # inside quotes is text and does not start a comment.
    EXPECT_EQ(dev->block(0x99), (std::vector<std::uint8_t>{'A', ' ', 'B', '#', 'C'}));
    // Block bytes may mix hexadecimal and decimal.
    EXPECT_EQ(dev->block(0x9E), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(dev->extendedValue(0x10), 0x5A);
    EXPECT_EQ(dev->wideValue(0x1234), 0xCAFE);
    // 3.3 * 4096 = 13516.8, rounded to 13517 = 0x34CD. The exponent -12 comes from the vout_mode
    // line just before it.
    EXPECT_EQ(dev->value(0x21, 1), 0x34CD);
    EXPECT_FALSE(dev->has(0x21, 0)) << "page 1 only";
    EXPECT_EQ(dev->sendByteCount(0x03), 0u);
    EXPECT_TRUE(dev->has(0xE0));

    // Receive Byte answers the low byte of STATUS_WORD, as configured.
    SimDriver hid(sim);
    // A Receive Byte has no command, so the data comes right after the read address, in slot 2.
    // The word 0x1234 was given to 0x79, and its low byte is 0x34.
    EXPECT_EQ(slot(hid.exchange(readTransaction(0x60, {}, 1)), 2), 0x34);
}

TEST(SimBoard, ReportsTheFirstErrorWithItsLine) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* message;
    };
    // Lines count from 1. Several entries sit just past a limit: 0x1FE is even, so it fails for
    // its size and not for the read bit; two pages are numbered 0 and 1, so page 2 is out of
    // range; a signed five-bit exponent ends at 15, so 16 is refused.
    const Case cases[] = {
        {"byte 0x01 0x80", 1, "before any device"},
        {"device 0xB0\n  frob 1", 2, "unknown keyword"},
        {"device 0xB1", 1, "read bit"},
        {"device 0x1FE", 1, "out of range"},
        {"device 0xB0\ndevice 0xB0", 2, "second device"},
        {"device 0xB0 pages 0", 1, "out of range"},
        {"device 0xB0 fast", 1, "unknown device option"},
        {"device 0xB0\n byte 0x01 0x100", 2, "out of range"},
        {"device 0xB0\n byte 0x01 zz", 2, "bad value"},
        {"device 0xB0\n byte 0x01 1 wo", 2, "ro or rw"},
        {"device 0xB0\n byte 0x01 1 ro extra", 2, "unexpected"},
        {"device 0xB0\n word 0x00 1", 2, "built into"},
        {"device 0xB0\n byte 0x01", 2, "missing argument"},
        {"device 0xB0 pages 2\n page 2", 2, "out of range"},
        {"device 0xB0\n block 0x99 \"open", 2, "unterminated"},
        {"device 0xB0\n linear16 0x21 1.2", 2, "vout_mode"},
        {"device 0xB0\n linear11 0x88 twelve", 2, "bad number"},
        {"device 0xB0\n process 0xE0 sum", 2, "reverse or echo"},
        {"device 0xB0\n extended 0x10 long 1", 2, "byte or word"},
        {"device 0xB0\n vout_mode 16", 2, "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BoardParseError error;
        EXPECT_FALSE(parseSimulatedBoard(c.text, &error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

TEST(SimBoard, LoadsADescriptionFile) {
    const BoardFile file;
    const std::string& path = file.path;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load.
    std::ofstream(path) << defaultSimulatedBoardText();
    BoardParseError error;
    const auto board = loadSimulatedBoardFile(path, &error);
    // Removed before the assertion, so that it is gone on either outcome; the second load below
    // relies on the file being missing.
    std::remove(path.c_str());
    ASSERT_TRUE(board) << error.message;
    EXPECT_EQ(board->devices.size(), defaultSimulatedBoard().devices.size());

    EXPECT_FALSE(loadSimulatedBoardFile(path, &error));
    EXPECT_EQ(error.line, 0u);
    EXPECT_NE(error.message.find("cannot read"), std::string::npos);
}

// An empty file describes the empty board, as the empty text does; a folder
// is not a file that can be read.
TEST(SimBoard, LoadsAnEmptyFileAsTheEmptyBoardAndRefusesAFolder) {
    const BoardFile file;
    const std::string& path = file.path;
    // Opening for output creates the file, and closing it without writing leaves it empty.
    std::ofstream(path).close();
    BoardParseError error;
    const auto board = loadSimulatedBoardFile(path, &error);
    std::remove(path.c_str());
    ASSERT_TRUE(board) << error.message;
    EXPECT_TRUE(board->devices.empty());
    ASSERT_TRUE(parseSimulatedBoard(""));

    // Cleared so that the checks below see only what the folder's refusal wrote.
    error = {};
    // On some systems a folder can be opened like a file and only reading it fails, so a
    // successful open alone does not prove a readable file.
    EXPECT_FALSE(loadSimulatedBoardFile(file.folder, &error));
    EXPECT_EQ(error.line, 0u);
    EXPECT_NE(error.message.find("cannot read"), std::string::npos) << error.message;
}

// Numbers in a board file: one sign at most, decimal or 0x digits, read once
// and range checked; anything else is an error on its line.
TEST(SimBoard, RefusesNumbersWithTwoSignsOrBeyondTheirRange) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The message separates bad syntax from a bad range. The most negative 64-bit number has valid
    // digits and one sign, so it is out of range, while a second sign makes it a bad exponent.
    // 1e999 overflows a double; 4e7 is a valid double but exceeds LINEAR11's largest value, 1023 *
    // 32768 = 33521664. With exponent -10, 64.0 needs mantissa 65536, one more than 16 bits hold.
    const Case cases[] = {
        {"device --176", "bad address"},
        {"device +-0xB0", "bad address"},
        {"device 0xB0 pages --2", "bad page count"},
        {"device 0xB0\n vout_mode --9223372036854775808", "bad exponent"},
        {"device 0xB0\n vout_mode -9223372036854775808", "out of range"},
        {"device 0xB0\n vout_mode -0x-8000000000000000", "bad exponent"},
        {"device 0xB0\n vout_mode -17", "out of range"},
        {"device 0xB0\n byte 0x01 99999999999999999999999", "out of range"},
        {"device 0xB0\n byte 0x01 -1", "out of range"},
        {"device 0xB0\n byte 0x01 0x", "bad value"},
        {"device 0xB0\n linear11 0x88 +-1.0", "bad number"},
        {"device 0xB0\n linear11 0x88 --1.0", "bad number"},
        {"device 0xB0\n linear11 0x88 nan", "bad number"},
        {"device 0xB0\n linear11 0x88 -inf", "bad number"},
        {"device 0xB0\n linear11 0x88 1e999", "out of range"},
        {"device 0xB0\n linear11 0x88 4e7", "no LINEAR11 word"},
        {"device 0xB0\n vout_mode -10\n linear16 0x21 -1.0", "no unsigned LINEAR16"},
        {"device 0xB0\n vout_mode -10\n linear16 0x21 64.0", "no unsigned LINEAR16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BoardParseError error;
        EXPECT_FALSE(parseSimulatedBoard(c.text, &error));
        const std::string text = c.text;
        EXPECT_EQ(error.line,
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1));
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

TEST(SimBoard, AcceptsOneSignAndBothBases) {
    const auto board = parseSimulatedBoard(R"(
device +0xB0
  page all
  vout_mode -0x10
  byte 0x01 +0x7F
  linear11 0x88 -12.5
  linear11 0x89 +0.25
device 0x40
  vout_mode +15
)");
    ASSERT_TRUE(board);
    SimulatedAdapter sim(*board);
    const auto dev = sim.pmbusDevice(0xB0);
    ASSERT_TRUE(dev && sim.pmbusDevice(0x40));
    // -0x10 is -16, the lowest exponent five bits can hold; the second device takes the highest,
    // 15.
    EXPECT_EQ(dev->voutExponent(), -16);
    EXPECT_EQ(dev->value(0x01), 0x7F);
    EXPECT_DOUBLE_EQ(*dev->linear11(0x88), -12.5);
    EXPECT_DOUBLE_EQ(*dev->linear11(0x89), 0.25);
    EXPECT_EQ(sim.pmbusDevice(0x40)->voutExponent(), 15);
}

// LINEAR16 in a board file is what a PMBus device holds: an unsigned
// mantissa, so rails above half the mantissa range keep their value.
TEST(SimBoard, Linear16ValuesAreUnsignedMantissas) {
    const auto board = parseSimulatedBoard(R"(
device 0xB0
  vout_mode -10               # VOUT_MODE 0x16
  linear16 0x21 48.0
  linear16 0x24 63.999
  linear16 0x8B 0
)");
    ASSERT_TRUE(board);
    SimulatedAdapter sim(*board);
    const auto dev = sim.pmbusDevice(0xB0);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->value(0x20), 0x16);
    // 48.0 * 1024 = 49152 = 0xC000. The top bit is set, so a signed reading would give -16 V
    // instead.
    EXPECT_EQ(dev->value(0x21), 0xC000);
    // 63.999 * 1024 = 65534.976 rounds to 65535, the largest mantissa there is.
    EXPECT_EQ(dev->value(0x24), 0xFFFF);
    EXPECT_EQ(dev->value(0x8B), 0x0000);
    EXPECT_DOUBLE_EQ(*dev->linear16(0x21), 48.0);
}

TEST(SimLinear, EncodersRoundTripAndSaturate) {
    // Exponent -10 would need mantissa 1024, above the limit of 1023, so -9 is the finest that
    // fits. The word is 10111 for -9 followed by 512 in eleven bits.
    EXPECT_EQ(encodeLinear11(1.0), 0xBA00) << "mantissa 512 at exponent -9 is the finest fit";
    EXPECT_DOUBLE_EQ(decodeLinear11(encodeLinear11(-0.25)), -0.25);
    EXPECT_DOUBLE_EQ(decodeLinear11(encodeLinear11(45.5)), 45.5);
    // A value that is too large becomes the largest mantissa at the largest exponent, 1023 * 2^15.
    EXPECT_DOUBLE_EQ(decodeLinear11(encodeLinear11(1e12)), 1023.0 * 32768.0);
    EXPECT_EQ(encodeLinear16(1.2, -9), 0x0266);
    EXPECT_EQ(encodeLinear16(3.3, -12), 0x34CD);
    // 0xA000 is 40960, and 40960 / 4096 = 10; read as signed it would be -6.
    EXPECT_DOUBLE_EQ(decodeLinear16(0xA000, -12), 10.0) << "the mantissa is unsigned";
    EXPECT_EQ(encodeLinear16(48.0, -10), 0xC000);
    // The encoder clamps to the ends of the range, whereas linear16Mantissa() below gives no value
    // for the same kinds of input, which lets a caller refuse them.
    EXPECT_EQ(encodeLinear16(1e9, -9), 0xFFFF);
    EXPECT_EQ(encodeLinear16(-1.0, -9), 0x0000);
    EXPECT_EQ(linear16Mantissa(48.0, -10), 0xC000);
    EXPECT_EQ(linear16Mantissa(64.0, -10), std::nullopt);
    EXPECT_EQ(linear16Mantissa(-0.5, -10), std::nullopt);
    EXPECT_EQ(linear16Mantissa(std::nan(""), -10), std::nullopt);
}

// At the finest exponent (-16) the mantissa steps by 2^-16; the encoder keeps
// that exponent for every magnitude whose mantissa still fits 11 bits.
TEST(SimLinear, Linear11AtTheSmallestMagnitudesUsesTheFinestExponent) {
    const double step = std::ldexp(1.0, -16);
    struct Case {
        double value;
        std::uint16_t word;
    };
    // Negative mantissas are eleven-bit two's complement: -1 is 0x7FF, which with exponent bits
    // 0x8000 gives 0x87FF. The choice of exponent depends on the rounded mantissa: 1023.6 rounds
    // to 1024, which does not fit, so it is halved to 511.8 and stored as 512 at exponent -15.
    const Case cases[] = {
        {0.0, 0x8000},         // exponent -16, mantissa 0
        {0.4 * step, 0x8000},  // rounds to 0
        {0.6 * step, 0x8001},    {step, 0x8001},
        {1.5 * step, 0x8002},                            // half away from zero
        {-step, 0x87FF},         {1023 * step, 0x83FF},  // the largest mantissa at -16
        {-1024 * step, 0x8400},                          // the smallest
        {1023.6 * step, 0x8A00},                         // rounds past 1023: 512 at exponent -15
        {1024 * step, 0x8A00},
    };
    for (const Case& c : cases) {
        // Shown in steps of 2^-16, which makes a failing case easy to find in the table.
        SCOPED_TRACE(c.value / step);
        EXPECT_EQ(encodeLinear11(c.value), c.word);
    }
    EXPECT_DOUBLE_EQ(decodeLinear11(0x8001), step);
    EXPECT_DOUBLE_EQ(decodeLinear11(0x87FF), -step);
    // The limits are those of the rounded mantissa at exponent 15: 1023.4 rounds down to 1023 and
    // fits, 1023.5 rounds up to 1024 and does not, and -1024.4 rounds to -1024, the lowest
    // mantissa.
    EXPECT_TRUE(fitsLinear11(1023.4 * 32768.0));
    EXPECT_FALSE(fitsLinear11(1023.5 * 32768.0));
    EXPECT_TRUE(fitsLinear11(-1024.4 * 32768.0));
    EXPECT_FALSE(fitsLinear11(std::nan("")));
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
