// The packet error code: CRC-8 over the bytes of a transaction as they go out
// on the bus (the control bytes of the frame play no part), and the PEC mode
// that complements it. The codes are taken from the frames the adapter
// receives and checked against a bitwise reference.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "ravlon/PacketErrorCode.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::Bytes;
using testing::FakeUsbIo;

constexpr std::uint8_t kSlave = 0xB0;

struct PacketErrorCode : testing::OpenedServer {
    // The data slot of the last pair of the last frame sent: where a write
    // carries its code.
    std::uint8_t lastPairsData() const {
        const Bytes frame = usb->framesWritten().back();
        return frame.at(2 * std::size_t{static_cast<std::uint8_t>(frame[0] & 0x1F)});
    }
    // The code a Write Byte with PEC carries for address, command, data.
    std::uint8_t pecOfWriteByte(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
        EXPECT_EQ(server.buildWriteHIDwithPEC(ReadWriteByteWithPEC, command, address, data, false),
                  Successful);
        return lastPairsData();
    }
};

TEST_F(PacketErrorCode, ReferenceGivesTheStandardCheckValue) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(testing::referencePec(digits), 0xF4);
    EXPECT_EQ(testing::referencePec(digits, true), 0x0B);
}

// After the general-call address 0x00 the code is still 0, so the code of a
// Send Byte to it is the CRC-8 of the command byte alone: every value of the
// last byte is covered.
TEST_F(PacketErrorCode, EverySingleByteValueGetsItsCrc8) {
    for (unsigned i = 0; i < 256; ++i) {
        const auto command = static_cast<std::uint8_t>(i);
        ASSERT_EQ(server.buildWriteHIDwithPEC(SendByteWithPEC, command, 0x00, 0, false),
                  Successful);
        EXPECT_EQ(lastPairsData(), testing::referencePec({0x00, command})) << i;
    }
}

TEST_F(PacketErrorCode, BlockWriteOfNineBytesCarriesTheCodeAndItsComplement) {
    const std::array<std::uint8_t, 6> data{0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    const Bytes covered = {kSlave, 0x9A, 6, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    const std::int32_t n = 6;
    ASSERT_EQ(server.buildWriteBlockHIDwithPEC(0x9A, kSlave, n, data, false), Successful);
    EXPECT_EQ(lastPairsData(), testing::referencePec(covered));
    server.setPecOption(2);
    ASSERT_EQ(server.buildWriteBlockHIDwithPEC(0x9A, kSlave, n, data, false), Successful);
    EXPECT_EQ(lastPairsData(), testing::referencePec(covered, true));
}

// A write's slots sit behind the control bytes 8, 0, 0; a read's behind 8, 0,
// 8 and the read controls. Both codes cover the bus bytes alone.
TEST_F(PacketErrorCode, ControlBytesBetweenTheSlotsPlayNoPart) {
    EXPECT_EQ(pecOfWriteByte(kSlave, 0x8B, 0x34), testing::referencePec({kSlave, 0x8B, 0x34}));

    const Bytes readCovered = {kSlave, 0x8B, kSlave | 1, 0x34};
    usb->readBytes = {0x34, testing::referencePec(readCovered)};
    std::uint32_t value = 0;
    ASSERT_EQ(server.buildReadHID(ReadWriteByteWithPEC, 0x8B, kSlave, value, 0), Successful);
    EXPECT_EQ(value, 0x34u);
    // The code over the frame's bytes, control bytes included, is refused.
    const Bytes frame = usb->framesWritten().back();
    const Bytes withControls(frame.begin() + 1, frame.begin() + 8);
    usb->readBytes = {0x34, testing::referencePec(withControls)};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(server.buildReadHID(ReadWriteByteWithPEC, 0x8B, kSlave, value, 0), BadPEC);
    (void)::testing::internal::GetCapturedStdout();
}

TEST_F(PacketErrorCode, OnlyOptionTwoComplements) {
    const std::uint8_t plain = testing::referencePec({kSlave, 0x01, 0x80});
    for (std::int32_t option : {-1, 0, 1, 3, 255}) {
        server.setPecOption(option);
        EXPECT_EQ(pecOfWriteByte(kSlave, 0x01, 0x80), plain) << option;
    }
    server.setPecOption(2);
    EXPECT_EQ(pecOfWriteByte(kSlave, 0x01, 0x80), static_cast<std::uint8_t>(~plain));
}

TEST_F(PacketErrorCode, OptionIsStoredUncheckedAndRxPecStartsAtZero) {
    EXPECT_EQ(server.getPecOption(), 0);
    EXPECT_EQ(server.getRxPec(), 0);
    for (std::int32_t option : {2, -7, 1000}) {
        server.setPecOption(option);
        EXPECT_EQ(server.getPecOption(), option);
    }
}

// --- The code function on its own --------------------------------------------
// Every transaction covers at least its address byte and never more slots
// than its frame holds, so no frame shows these two edges of the function:
// they are checked on it directly.

using Access = RavlonTestAccess;

// The bytes placed in the data slots of consecutive pairs, with the given
// control byte in front of each.
Bytes asDataSlots(const Bytes& bytes, std::uint8_t control) {
    Bytes slots;
    for (std::uint8_t b : bytes) {
        slots.push_back(b);
        slots.push_back(control);  // the next pair's control byte
    }
    return slots;
}

TEST(PacketErrorCodeFunction, ZeroPairsGiveZeroOrItsComplement) {
    Ravlon server{std::make_shared<FakeUsbIo>()};
    const Bytes slots = {0x55, 0x00};
    EXPECT_EQ(Access::pec(server, slots, 0), 0x00);
    server.setPecOption(2);
    EXPECT_EQ(Access::pec(server, slots, 0), 0xFF);
}

TEST(PacketErrorCodeFunction, CountPastTheGivenBytesStopsAtTheirEnd) {
    Ravlon server{std::make_shared<FakeUsbIo>()};
    const Bytes slots = {0x31, 0x00, 0x32};  // two data slots
    EXPECT_EQ(Access::pec(server, slots, 40), testing::referencePec({0x31, 0x32}));
    EXPECT_EQ(Access::pec(server, asDataSlots({0x31, 0x32}, 0x09), 2),
              testing::referencePec({0x31, 0x32}));
}

// The code is folded several bytes a step with a tail byte by byte: every
// count a frame can hold, over bytes that differ in every position, matches
// the bitwise reference, plain and complemented.
TEST(PacketErrorCodeFunction, EveryCountUpToAFullFrameMatchesTheReference) {
    Ravlon server{std::make_shared<FakeUsbIo>()};
    Bytes bytes;
    for (unsigned i = 0; i < kHidMaxPairs; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x5A + 37 * i));
    const Bytes slots = asDataSlots(bytes, 0x09);
    for (std::uint32_t n = 0; n <= kHidMaxPairs; ++n) {
        const Bytes covered(bytes.begin(), bytes.begin() + n);
        server.setPecOption(1);
        EXPECT_EQ(Access::pec(server, slots, n), testing::referencePec(covered)) << n;
        server.setPecOption(2);
        EXPECT_EQ(Access::pec(server, slots, n), testing::referencePec(covered, true)) << n;
    }
}

// The exported code is the reference's over any run, and carries on from
// the code of the bytes before it.
TEST(PacketErrorCodeFunction, ExportedCodeMatchesTheReferenceAndChains) {
    Bytes bytes;
    for (unsigned i = 0; i < 40; ++i) bytes.push_back(static_cast<std::uint8_t>(0xC3 + 29 * i));
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const Bytes covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(smbusPec(covered), testing::referencePec(covered)) << n;
        const std::span<const std::uint8_t> all(bytes);
        EXPECT_EQ(smbusPec(all.subspan(n), smbusPec(all.first(n))), testing::referencePec(bytes))
            << n;
    }
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(smbusPec(check), 0xF4);
}

}  // namespace
}  // namespace Korvane::Ravlon
