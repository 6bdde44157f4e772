// Readings that vary as they are read (noise, drift, scheduled faults), the
// STATUS_ bits that follow them against their limits, and the STATUS_CML
// flags of refused transactions, all seen on the bus through hand-written
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "ravlon/PacketErrorCode.h"
#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kAddress = 0x60;
constexpr std::uint8_t kClearFaults = 0x03;
constexpr std::uint8_t kStatusByte = 0x78;
constexpr std::uint8_t kStatusWord = 0x79;
constexpr std::uint8_t kStatusVout = 0x7A;
constexpr std::uint8_t kStatusIout = 0x7B;
constexpr std::uint8_t kStatusInput = 0x7C;
constexpr std::uint8_t kStatusTemperature = 0x7D;
constexpr std::uint8_t kStatusCml = 0x7E;
constexpr std::uint8_t kReadVout = 0x8B;
constexpr std::uint8_t kReadIout = 0x8C;
constexpr std::uint8_t kReadTemperature = 0x8D;

// A regulator with every status register, limits on every reading, and the
// board text given after them.
std::string boardWith(const std::string& more) {
    // The extra text goes last, after the registers it refers to, so a noise, drift or fault line
    // can name one that is already declared.
    return R"(
device 0x60 pages 2
  send 0x03
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7A 0x00 ro
  byte 0x7B 0x00 ro
  byte 0x7C 0x00 ro
  byte 0x7D 0x00 ro
  byte 0x7E 0x00 ro
  byte 0x01 0x80
  linear11 0x46 30.0          # IOUT_OC_FAULT_LIMIT
  linear11 0x4A 25.0          # IOUT_OC_WARN_LIMIT
  linear11 0x55 14.0          # VIN_OV_FAULT_LIMIT
  linear11 0x57 13.0          # VIN_OV_WARN_LIMIT
  linear11 0x58 11.0          # VIN_UV_WARN_LIMIT
  linear11 0x59 10.0          # VIN_UV_FAULT_LIMIT
  linear11 0x4F 110.0         # OT_FAULT_LIMIT
  linear11 0x51 95.0          # OT_WARN_LIMIT
  linear11 0x52 -10.0         # UT_WARN_LIMIT
  linear11 0x53 -20.0         # UT_FAULT_LIMIT
  linear11 0x88 12.0 ro
  linear11 0x8C 10.0 ro
  linear11 0x8D 40.0 ro
  vout_mode -10
  linear16 0x40 13.2          # VOUT_OV_FAULT_LIMIT
  linear16 0x42 12.6          # VOUT_OV_WARN_LIMIT
  linear16 0x43 11.4          # VOUT_UV_WARN_LIMIT
  linear16 0x44 10.8          # VOUT_UV_FAULT_LIMIT
  linear16 0x8B 12.0 ro
)" + more;
}

class SimStatusTest : public ::testing::Test {
protected:
    // Starts again from a fresh board; the loops over cases rely on this to drop latched status
    // bits. The device belongs to the loaded board, so dev is fetched anew after each load.
    void load(const std::string& more = "") {
        BoardParseError error;
        const auto board = parseSimulatedBoard(boardWith(more), &error);
        ASSERT_TRUE(board) << error.line << ": " << error.message;
        sim.loadBoard(*board);
        dev = sim.pmbusDevice(kAddress);
        ASSERT_TRUE(dev);
    }

    bool write(const Bytes& bytes) {
        return driver.exchange(writeTransaction(kAddress, bytes))[0] & 1;
    }
    std::optional<Bytes> read(const Bytes& command, std::size_t n) {
        const auto answer = driver.exchange(readTransaction(kAddress, command, n));
        if (!(answer[0] & 1)) return std::nullopt;
        // The slots are the command bytes, two address bytes and n data bytes. For one command
        // byte and n = 2 that is 5 slots, with the data in slots 4 and 5.
        return lastSlots(answer, command.size() + 2 + n, n);
    }
    std::uint16_t word(std::uint8_t command) {
        const auto bytes = read({command}, 2);
        EXPECT_TRUE(bytes) << int{command};
        // The low byte comes first on the bus. A failed read has already failed the test, and the
        // filler value only lets it run on without touching an empty optional.
        return bytes ? static_cast<std::uint16_t>((*bytes)[0] | (*bytes)[1] << 8) : 0xDEAD;
    }
    std::uint8_t byte(std::uint8_t command) {
        const auto bytes = read({command}, 1);
        EXPECT_TRUE(bytes) << int{command};
        return bytes ? (*bytes)[0] : 0xEE;
    }
    // This is a real bus read, so it counts towards drift and towards faults scheduled by reads.
    double linear11Reading(std::uint8_t command) { return decodeLinear11(word(command)); }

    SimulatedAdapter sim;
    SimDriver driver{sim};
    std::shared_ptr<PmbusDevice> dev;
};

// --- Readings -----------------------------------------------------------------

TEST_F(SimStatusTest, NoiseIsDeterministicWithTheSeedAndStaysWithinItsAmplitude) {
    // Each call builds an adapter of its own, so a sequence starts from the first draw of its
    // seed.
    const auto sequence = [](std::uint64_t seed) {
        SimulatedAdapter other(*parseSimulatedBoard("device 0x60 seed " + std::to_string(seed) +
                                                    "\n linear11 0x8C 10.0 ro\n noise 0x8C 0.5\n"));
        SimDriver hid(other);
        std::vector<std::uint16_t> words;
        for (int i = 0; i < 20; ++i) {
            const auto answer = hid.exchange(readTransaction(kAddress, {kReadIout}, 2));
            words.push_back(static_cast<std::uint16_t>(slot(answer, 4) | slot(answer, 5) << 8));
        }
        return words;
    };
    const auto first = sequence(7);
    EXPECT_EQ(first, sequence(7)) << "the same seed, the same readings";
    EXPECT_NE(first, sequence(8));
    std::vector<std::uint16_t> distinct(first);
    std::sort(distinct.begin(), distinct.end());
    // std::unique drops only neighbouring duplicates, hence the sort. More than 10 different
    // values among 20 readings show that the noise varies from read to read.
    EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 10);
    for (const std::uint16_t w : first) {
        // Near 10, LINEAR11 counts in steps of 1/64, since 10 * 128 = 1280 exceeds the largest
        // mantissa, 1023. Rounding to the nearest step adds at most half of one, 1/128.
        EXPECT_LE(std::fabs(decodeLinear11(w) - 10.0), 0.5 + 1.0 / 128) << w;  // plus rounding
    }
}

TEST_F(SimStatusTest, EachPageDrawsItsOwnNoise) {
    load("page all\n noise 0x88 0.5\n");
    std::vector<double> page0;
    std::vector<double> page1;
    for (int i = 0; i < 8; ++i) page0.push_back(linear11Reading(0x88));
    // From here the same command reads page 1. Read counts are kept by page, so both end at 8
    // rather than one at 16.
    ASSERT_TRUE(write({0x00, 0x01}));
    for (int i = 0; i < 8; ++i) page1.push_back(linear11Reading(0x88));
    EXPECT_NE(page0, page1);
    EXPECT_EQ(dev->readCount(0x88, 0), 8u);
    EXPECT_EQ(dev->readCount(0x88, 1), 8u);
}

TEST_F(SimStatusTest, DriftMovesTheReadingAtEveryRead) {
    load("drift 0x8D 0.5\n");
    EXPECT_DOUBLE_EQ(linear11Reading(kReadTemperature), 40.5);
    EXPECT_DOUBLE_EQ(linear11Reading(kReadTemperature), 41.0);
    dev->value(kReadTemperature);  // looking from the side is no read
    EXPECT_DOUBLE_EQ(linear11Reading(kReadTemperature), 41.5);
    EXPECT_EQ(dev->readCount(kReadTemperature), 3u);
    // A value set from the side is the new base: base + reads * drift.
    ASSERT_TRUE(dev->setLinear11(kReadTemperature, 20.0, 0));
    // Three earlier reads and this one make four: 20.0 + 4 * 0.5 = 22.0.
    EXPECT_DOUBLE_EQ(linear11Reading(kReadTemperature), 22.0);
}

TEST_F(SimStatusTest, AFaultAppearsAfterNReads) {
    load("fault 0x8C 27.5 after 3\n");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_DOUBLE_EQ(linear11Reading(kReadIout), 10.0) << i;
        // Reading the status register is no read of 0x8C, so it doesn't bring the fault nearer.
        EXPECT_EQ(byte(kStatusIout), 0x00) << i;
    }
    // The fourth read is the first to show the fault. 27.5 lies above the warning limit of 25.0
    // but below the fault limit of 30.0, so the warning bit stands alone.
    EXPECT_DOUBLE_EQ(linear11Reading(kReadIout), 27.5);
    EXPECT_EQ(byte(kStatusIout), 0x20) << "IOUT_OC_WARNING";
}

TEST_F(SimStatusTest, AFaultAppearsAtATimeOnTheDevicesClock) {
    load("fault 0x8B 10.0 at 1.5\n");
    std::chrono::milliseconds now{0};
    // The clock captures now by reference, so assigning to now moves the device's time and the
    // test need not sleep.
    dev->setClock([&] { return now; });
    EXPECT_NEAR(decodeLinear16(word(kReadVout), -10), 12.0, 0.001);
    now = 1499ms;
    EXPECT_EQ(byte(kStatusVout), 0x00);
    now = 1500ms;
    // The status follows without READ_VOUT being read.
    EXPECT_EQ(byte(kStatusVout), 0x30) << "VOUT_UV_WARNING and VOUT_UV_FAULT";
    EXPECT_NEAR(decodeLinear16(word(kReadVout), -10), 10.0, 0.001);
}

// --- Status bits against limits ---------------------------------------------------

// One reading beyond one or two limits: the bits of its STATUS_ register and
// how STATUS_BYTE and STATUS_WORD gather them.
TEST_F(SimStatusTest, StatusBitsFollowReadingsAgainstTheirLimits) {
    struct Case {
        const char* what;
        std::uint8_t reading;
        double value;
        bool vout;
        std::uint8_t status;
        std::uint8_t bits;
        std::uint8_t statusByte;
        std::uint16_t statusWord;
    };
    // Passing a fault limit passes the warning limit too: VOUT at 13.5 exceeds 12.6 and 13.2,
    // giving 0x40 | 0x80 = 0xC0. The low byte of STATUS_WORD repeats STATUS_BYTE; its high byte
    // names the group, 0x80 for VOUT, 0x40 for IOUT, 0x20 for input. In these rows bit 0 is set
    // when the high byte is not zero; temperature shows only as 0x04.
    const Case cases[] = {
        {"VOUT over its warning", kReadVout, 12.8, true, kStatusVout, 0x40, 0x01, 0x8001},
        {"VOUT over its fault limit", kReadVout, 13.5, true, kStatusVout, 0xC0, 0x21, 0x8021},
        {"VOUT under its warning", kReadVout, 11.0, true, kStatusVout, 0x20, 0x01, 0x8001},
        {"VOUT under its fault limit", kReadVout, 10.0, true, kStatusVout, 0x30, 0x01, 0x8001},
        {"IOUT over its warning", kReadIout, 26.0, false, kStatusIout, 0x20, 0x01, 0x4001},
        {"IOUT over its fault limit", kReadIout, 31.0, false, kStatusIout, 0xA0, 0x11, 0x4011},
        {"VIN over its fault limit", 0x88, 15.0, false, kStatusInput, 0xC0, 0x01, 0x2001},
        {"VIN under its fault limit", 0x88, 9.0, false, kStatusInput, 0x30, 0x09, 0x2009},
        {"temperature over its warning", kReadTemperature, 100.0, false, kStatusTemperature, 0x40,
         0x04, 0x0004},
        {"temperature under its fault limit", kReadTemperature, -25.0, false, kStatusTemperature,
         0x30, 0x04, 0x0004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Status bits latch, so without a fresh board one case would leave its bits for the next.
        load();
        EXPECT_EQ(word(kStatusWord), 0x0000) << "within limits";
        if (c.vout) {
            ASSERT_TRUE(dev->setLinear16(c.reading, c.value));
        } else {
            ASSERT_TRUE(dev->setLinear11(c.reading, c.value));
        }
        // Nothing has read the changed reading on the bus; its new value alone is enough to set
        // the status.
        EXPECT_EQ(byte(c.status), c.bits);
        EXPECT_EQ(byte(kStatusByte), c.statusByte);
        EXPECT_EQ(word(kStatusWord), c.statusWord);
    }
}

TEST_F(SimStatusTest, BitsLatchUntilClearFaultsAndComeBackWhileTheConditionLasts) {
    load();
    ASSERT_TRUE(dev->setLinear11(kReadIout, 26.0));
    EXPECT_EQ(byte(kStatusIout), 0x20);
    ASSERT_TRUE(dev->setLinear11(kReadIout, 10.0));
    EXPECT_EQ(byte(kStatusIout), 0x20) << "latched after the reading came back";
    ASSERT_TRUE(write({kClearFaults}));
    EXPECT_EQ(byte(kStatusIout), 0x00);
    EXPECT_EQ(word(kStatusWord), 0x0000);

    ASSERT_TRUE(dev->setLinear11(kReadIout, 26.0));
    EXPECT_EQ(byte(kStatusIout), 0x20);
    // The clear drops the latched bit, but 26.0 is still above the limit of 25.0, so the next
    // status read shows it again.
    ASSERT_TRUE(write({kClearFaults}));
    EXPECT_EQ(byte(kStatusIout), 0x20) << "the condition lasts";
}

// The limits of a VOUT in direct mode read with their own coefficients.
TEST_F(SimStatusTest, VoutLimitsReadInThePagesVoutFormat) {
    // The coefficients are m, b and R of Y = (m * X + b) * 10^R, here 1250 X. The limit of 12.6 is
    // then 15750, between the two readings 15000 and 16125, so only the second one sets the
    // warning.
    load(R"(page 1
  vout_mode direct
  coefficients 0x8B 125 0 1
  coefficients 0x42 125 0 1
  vout 0x42 12.6
  vout 0x8B 12.0 ro
  fault 0x8B 12.9 after 1
)");
    ASSERT_TRUE(write({0x00, 0x01}));
    EXPECT_EQ(word(kReadVout), 15000) << "Y = 1250 X";
    EXPECT_EQ(byte(kStatusVout), 0x00);
    EXPECT_EQ(word(kReadVout), 16125);
    EXPECT_EQ(byte(kStatusVout), 0x40);
    EXPECT_NEAR(*dev->voutValue(kReadVout, 1), 12.9, 1e-9);
}

// --- STATUS_CML ----------------------------------------------------------------------

TEST_F(SimStatusTest, RefusedTransactionsSetTheirCmlFlag) {
    // The PEC covers the address byte as well as the command and data. Flipping one bit of it, as
    // a case below does, makes sure that it cannot match.
    const std::uint8_t goodPec = smbusPec(std::vector<std::uint8_t>{kAddress, 0x01, 0x00});
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;  // a read of `bytes` (one byte) rather than a write
        std::uint8_t cml;
    };
    // The flag tells the kind of refusal: 0x80 for the command, 0x40 for the data, 0x20 for the
    // PEC. A page-plus write carries a count, then page, command and data, so a count of 1 has no
    // room for both page and command. Only pages 0 and 1 exist, so 2 and 7 are refused.
    const Case cases[] = {
        {"write of an unknown command", {0xC9, 0x00}, false, 0x80},
        {"write to a read-only command", {kReadVout, 0x00, 0x00}, false, 0x80},
        {"read of an unknown command", {0xC9}, true, 0x80},
        {"read of a send-byte command", {kClearFaults}, true, 0x80},
        {"PAGE beyond the pages", {0x00, 0x02}, false, 0x40},
        {"page-plus write with count 1", {0x05, 0x01}, false, 0x40},
        {"page-plus write to a page that is not there",
         {0x05, 0x03, 0x07, 0x01, 0x00},
         false,
         0x40},
        {"bad PEC", {0x01, 0x00, static_cast<std::uint8_t>(goodPec ^ 1)}, false, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load();
        if (c.read) {
            EXPECT_EQ(read(c.bytes, 1), std::nullopt);
        } else {
            EXPECT_FALSE(write(c.bytes));
        }
        EXPECT_EQ(byte(kStatusCml), c.cml);
        // Reading STATUS_CML has not cleared it, and its bit stands alone in STATUS_BYTE, without
        // bit 0.
        EXPECT_EQ(byte(kStatusByte), 0x02) << "CML";
        ASSERT_TRUE(write({kClearFaults}));
        EXPECT_EQ(byte(kStatusCml), 0x00);
    }
    load();
    // The bytes of the bad PEC case with the right PEC are accepted, so that case is refused for
    // its PEC and nothing else.
    EXPECT_TRUE(write({0x01, 0x00, goodPec}));
    EXPECT_EQ(byte(kStatusCml), 0x00) << "nothing refused, nothing flagged";
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
