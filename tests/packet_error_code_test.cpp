// The packet error code: CRC-8 over the data slots of consecutive pairs, and
// the PEC mode that complements it.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/RavlonTestAccess.h"
#include "transactions/Crc8Table.h"

namespace Korvane::Ravlon {
namespace {

using Access = RavlonTestAccess;
using testing::Bytes;

struct PacketErrorCode : ::testing::Test {
    Ravlon server{std::make_shared<testing::FakeUsbIo>()};

    // The bytes placed in the data slots of consecutive pairs, with the given
    // control byte in front of each.
    static Bytes asDataSlots(const Bytes& bytes, std::uint8_t control) {
        Bytes slots;
        for (std::uint8_t b : bytes) {
            slots.push_back(b);
            slots.push_back(control);  // the next pair's control byte
        }
        return slots;
    }
    std::uint8_t pecOf(const Bytes& slots, std::uint32_t pairs) {
        return Access::pec(server, slots, pairs);
    }
};

TEST_F(PacketErrorCode, TableIsTheCrc8OfEachSingleByte) {
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(crc8_table[i], testing::referencePec({static_cast<std::uint8_t>(i)})) << i;
    }
}

TEST_F(PacketErrorCode, CheckValueOverNinePairsAndItsComplement) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const Bytes slots = asDataSlots(digits, 0x08);
    EXPECT_EQ(pecOf(slots, 9), 0xF4);
    server.setPecOption(2);
    EXPECT_EQ(pecOf(slots, 9), 0x0B);
}

TEST_F(PacketErrorCode, ZeroPairsGiveZeroOrItsComplement) {
    const Bytes slots = {0x55, 0x00};
    EXPECT_EQ(pecOf(slots, 0), 0x00);
    server.setPecOption(2);
    EXPECT_EQ(pecOf(slots, 0), 0xFF);
}

TEST_F(PacketErrorCode, ControlBytesBetweenTheSlotsPlayNoPart) {
    const Bytes data = {0xB0, 0x8B, 0xB1, 0x34, 0x12};
    EXPECT_EQ(pecOf(asDataSlots(data, 0x00), 5), pecOf(asDataSlots(data, 0x11), 5));
    EXPECT_EQ(pecOf(asDataSlots(data, 0x09), 5), testing::referencePec(data));
}

TEST_F(PacketErrorCode, OnlyOptionTwoComplements) {
    const Bytes data = {0xB0, 0x01, 0x80};
    const Bytes slots = asDataSlots(data, 0);
    const std::uint8_t plain = testing::referencePec(data);
    for (std::int32_t option : {-1, 0, 1, 3, 255}) {
        server.setPecOption(option);
        EXPECT_EQ(pecOf(slots, 3), plain) << option;
    }
    server.setPecOption(2);
    EXPECT_EQ(pecOf(slots, 3), static_cast<std::uint8_t>(~plain));
}

TEST_F(PacketErrorCode, CountPastTheGivenBytesStopsAtTheirEnd) {
    const Bytes slots = {0x31, 0x00, 0x32};  // two data slots
    EXPECT_EQ(pecOf(slots, 40), testing::referencePec({0x31, 0x32}));
}

TEST_F(PacketErrorCode, OptionIsStoredUncheckedAndRxPecStartsAtZero) {
    EXPECT_EQ(server.getPecOption(), 0);
    EXPECT_EQ(server.getRxPec(), 0);
    for (std::int32_t option : {2, -7, 1000}) {
        server.setPecOption(option);
        EXPECT_EQ(server.getPecOption(), option);
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
