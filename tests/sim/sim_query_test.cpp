// QUERY on the simulated devices: one answer byte per command code, from the
// page's registers, for supported and unsupported commands alike, without a
// STATUS_CML flag; a device that gives 0x1A a register of its own has no
// QUERY.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SimQueryTest : public ::testing::Test {
protected:
    SimQueryTest() : sim(defaultSimulatedBoard()) {}

    // The low bit of the answer's first byte says whether the transaction went through; query()
    // tests the same bit.
    bool write(std::uint8_t address, const Bytes& bytes) {
        return driver.exchange(writeTransaction(address, bytes))[0] & 1;
    }
    // QUERY of `command`: the count byte and the answer, or nullopt when
    // the frame failed.
    std::optional<Bytes> query(std::uint8_t address, std::uint8_t command, std::uint8_t count = 1) {
        // The frame is a block write of one data byte, the code asked about, so the right count is
        // 1; a test passes another count to have the frame refused.
        const Bytes written{0x1A, count, command};
        const auto answer = driver.exchange(readTransaction(address, written, 2));
        if (!(answer[0] & 1)) return std::nullopt;
        // The slots are three written bytes, two address bytes and two read bytes, 7 in all, and
        // the last two hold the count and the answer.
        return lastSlots(answer, written.size() + 2 + 2, 2);
    }

    SimulatedAdapter sim;
    SimDriver driver{sim};
};

TEST_F(SimQueryTest, AnswersEveryCommandCodeFromThePagesRegisters) {
    struct Case {
        std::uint8_t address;
        std::uint8_t page;
        std::uint8_t command;
        std::uint8_t answer;
        const char* what;
    };
    // Bit 7 of an answer means supported, bit 6 writable, bit 5 readable, and bits 4 to 2 give the
    // data format: 000 linear, 010 IEEE half, 011 direct, 111 not numeric. So 0xAC, 1010 1100 in
    // binary, is supported, read-only and direct.
    const Case cases[] = {
        {0xB0, 0, 0x88, 0xA0, "READ_VIN: read-only LINEAR11"},
        {0xB0, 0, 0x46, 0xE0, "IOUT_OC_FAULT_LIMIT: read-write LINEAR11"},
        {0xB0, 0, 0x8B, 0xA0, "READ_VOUT on a linear page"},
        {0xB0, 0, 0x21, 0xE0, "VOUT_COMMAND on a linear page"},
        {0xB0, 0, 0x03, 0xDC, "CLEAR_FAULTS: a send byte writes, no data"},
        {0xB0, 0, 0x01, 0xFC, "OPERATION: a byte, not numeric"},
        {0xB0, 0, 0x79, 0xBC, "STATUS_WORD: read-only"},
        {0xB0, 0, 0x9A, 0xBC, "MFR_MODEL: a read-only block"},
        {0xB0, 0, 0x9E, 0xFC, "MFR_SERIAL: a writable block"},
        {0xB0, 0, 0xE0, 0xFC, "a process call reads and writes"},
        {0xB0, 0, 0x00, 0xFC, "PAGE"},
        {0xB0, 0, 0x1A, 0xFC, "QUERY itself"},
        {0xB0, 0, 0x89, 0x00, "READ_IIN: not supported"},
        {0xB0, 0, 0x30, 0x00, "COEFFICIENTS without coefficients"},
        {0xB4, 0, 0x7A, 0x00, "STATUS_VOUT, which this device lacks"},
        {0xB8, 1, 0x8B, 0xAC, "READ_VOUT on a direct page"},
        {0xB8, 1, 0x30, 0xFC, "COEFFICIENTS on a direct page"},
        {0xB8, 2, 0x8B, 0xA8, "READ_VOUT on an IEEE half page"},
        {0xB8, 0, 0x96, 0xA0, "READ_POUT on page 0"},
        {0xB8, 1, 0x96, 0x00, "READ_POUT, which page 1 lacks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer follows the device's current page, so the page is set before each query: 0x8B
        // at 0xB8 gives 0xAC on page 1 but 0xA8 on page 2.
        ASSERT_TRUE(write(c.address, {0x00, c.page}));
        EXPECT_EQ(query(c.address, c.command), (Bytes{1, c.answer}));
    }
}

TEST_F(SimQueryTest, AnUnsupportedCommandAsksNothingOfTheStatus) {
    EXPECT_EQ(query(0xB0, 0xC7), (Bytes{1, 0x00}));
    EXPECT_EQ(sim.pmbusDevice(0xB0)->value(0x7E), 0x00);
    EXPECT_EQ(sim.pmbusDevice(0xB0)->value(0x79), 0x0000);
}

TEST_F(SimQueryTest, AWrongByteCountIsInvalidData) {
    // The command itself is supported, so only the count of 2 can cause the refusal; it is flagged
    // as 0x40, not 0x80.
    EXPECT_EQ(query(0xB0, 0x88, 2), std::nullopt);
    EXPECT_EQ(sim.pmbusDevice(0xB0)->value(0x7E), 0x40);
}

TEST(SimQuery, ADeviceWithARegisterAt0x1AHasNoQuery) {
    auto board = parseSimulatedBoard(
        "device 0xB0 name old\n  byte 0x1A 0x00 ro\n"
        "  byte 0x7E 0x00 ro\n  linear11 0x88 12.0 ro\n");
    ASSERT_TRUE(board);
    SimulatedAdapter sim(*board);
    SimDriver driver{sim};
    // A device with QUERY answers this same frame; here 0x1A is a plain read-only byte, so the
    // block write is refused as an unsupported command, 0x80.
    const auto answer = driver.exchange(readTransaction(0xB0, {0x1A, 0x01, 0x88}, 2));
    EXPECT_FALSE(answer[0] & 1);
    EXPECT_EQ(sim.pmbusDevice(0xB0)->value(0x7E), 0x80);
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
