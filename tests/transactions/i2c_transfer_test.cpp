// Plain-I2C combined transfers on the simulated HID and legacy adapters: the
// bytes on the bus, repeated STARTs and the one STOP, quick writes, transfers
// that span frames, a NACK, and the limits refused before the bus is touched.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDevice = 0xB0;
constexpr std::uint8_t kOperation = 0x01;    // byte
constexpr std::uint8_t kVoutCommand = 0x21;  // word
// The same number as kDevice, but used as a command byte; in a transcript only its position tells
// the two apart.
constexpr std::uint8_t kUserData = 0xB0;     // block, read-write

// The message refers to the caller's vector, whose size sets the transfer length. Taking a
// non-const reference keeps temporaries out, so the buffer is a named object that outlives the
// call.
I2cMessage writeOf(Bytes& bytes, std::uint32_t address = kDevice) {
    return {address, false, bytes};
}
// Takes the write address as well; the read flag is what puts B1 on the bus. The vector must
// already have the size to be read.
I2cMessage readInto(Bytes& bytes, std::uint32_t address = kDevice) {
    return {address, true, bytes};
}

// Each case runs once per adapter type and expects the same bus traffic from both; only the number
// of frames may differ. The simulated device holds the registers, and the transcript shows what
// the transfer put on the bus.
struct I2cTransfer : ::testing::TestWithParam<AdapterPresence> {
    std::shared_ptr<SimulatedAdapter> sim = std::make_shared<SimulatedAdapter>(GetParam());
    std::shared_ptr<PmbusDevice> device = sim->addPmbusDevice(kDevice);
    Ravlon server{sim};

    void SetUp() override {
        device->defineByte(kOperation, 0x80);
        device->defineWord(kVoutCommand, 0x1234);
        device->defineBlock(kUserData, Bytes{1, 2, 3}, Access::ReadWrite);
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        // Confirms that opening chose the adapter named by the parameter, since otherwise both
        // runs could test the same path.
        ASSERT_EQ(server.getHID(), GetParam() == AdapterPresence::Hid);
        // Turned on after the port is open, so the transcripts compared below start with the first
        // transfer.
        sim->enableTranscript();
    }
    Status transfer(std::vector<I2cMessage> messages) { return server.transferMessages(messages); }
};

TEST_P(I2cTransfer, WriteThenReadIsOneTransactionWithARepeatedStart) {
    Bytes command{kVoutCommand};
    Bytes word(2, 0xEE);
    ASSERT_EQ(transfer({writeOf(command), readInto(word)}), Successful);
    EXPECT_EQ(word, (Bytes{0x34, 0x12}));
    // S is a START, Sr a repeated START, W and R the direction, A and N the acknowledge bit, and P
    // the STOP. The word 0x1234 arrives low byte first.
    EXPECT_EQ(sim->transcript(), "S B0 W A 21 A Sr B1 R A 34 A 12 N P\n");
}

TEST_P(I2cTransfer, EachReadEndsWithNackAndOnlyTheLastMessageWithStop) {
    Bytes first{kOperation};
    Bytes one(1);
    Bytes second{kVoutCommand};
    Bytes two(2);
    ASSERT_EQ(transfer({writeOf(first), readInto(one), writeOf(second), readInto(two)}),
              Successful);
    EXPECT_EQ(one, Bytes{0x80});
    EXPECT_EQ(two, (Bytes{0x34, 0x12}));
    // The first read ends in N followed by Sr, not P: the device stops sending, but the bus stays
    // held for the next message.
    EXPECT_EQ(sim->transcript(),
              "S B0 W A 01 A Sr B1 R A 80 N Sr B0 W A 21 A Sr B1 R A 34 A 12 N P\n");
}

TEST_P(I2cTransfer, WritesReachTheDeviceAndAQuickWriteIsTheAddressAlone) {
    Bytes word{kVoutCommand, 0x78, 0x56};
    ASSERT_EQ(transfer({writeOf(word)}), Successful);
    EXPECT_EQ(device->value(kVoutCommand), 0x5678);
    Bytes none;
    ASSERT_EQ(transfer({writeOf(none)}), Successful);
    EXPECT_EQ(sim->transcript(), "S B0 W A 21 A 78 A 56 A P\nS B0 W A P\n");
}

TEST_P(I2cTransfer, LongTransfersSpanFramesWithTheBusHeld) {
    // A 40-byte block written as plain I2C, then read back: 43 and 44 pairs.
    Bytes write{kUserData, 40};
    // The data bytes are 0x40 to 0x67, all different, so a byte lost or repeated at a frame
    // boundary shows up.
    for (std::uint8_t i = 0; i < 40; ++i) write.push_back(static_cast<std::uint8_t>(0x40 + i));
    const auto before = sim->framesExecuted();
    ASSERT_EQ(transfer({writeOf(write)}), Successful);
    EXPECT_EQ(device->block(kUserData), Bytes(write.begin() + 2, write.end()));
    // The address, the command, the count and 40 data bytes make 43 pairs. At three pairs to a
    // legacy frame that is 14 full frames and one more, 15 in all.
    const std::uint64_t writeFrames = GetParam() == AdapterPresence::Hid ? 2 : 15;
    EXPECT_EQ(sim->framesExecuted() - before, writeFrames);

    Bytes command{kUserData};
    // One byte for the count and 40 for the data. A plain transfer does not interpret the count
    // but returns it as the first byte.
    Bytes back(41);
    ASSERT_EQ(transfer({writeOf(command), readInto(back)}), Successful);
    EXPECT_EQ(back[0], 40);
    EXPECT_EQ(Bytes(back.begin() + 1, back.end()), Bytes(write.begin() + 2, write.end()));
    EXPECT_FALSE(sim->busHeld());
}

TEST_P(I2cTransfer, AddressNotAcknowledgedFailsWithTheBusReleased) {
    Bytes command{kOperation};
    Bytes one(1, 0xEE);
    EXPECT_EQ(transfer({writeOf(command, 0xC0), readInto(one, 0xC0)}), Failed);
    // The read buffer keeps its fill, as the transfer stopped at the first address.
    EXPECT_EQ(one, Bytes{0xEE});
    EXPECT_FALSE(sim->busHeld());
    // Also in the middle of a transfer, after the bus was held by earlier frames.
    Bytes longWrite(40, 0);
    longWrite[0] = kUserData;
    // The count is 40 minus the command and the count byte itself, so the block is well formed and
    // the failure comes from the second message's address.
    longWrite[1] = 38;
    EXPECT_EQ(transfer({writeOf(longWrite), writeOf(command, 0xC0)}), Failed);
    EXPECT_FALSE(sim->busHeld());

    std::uint32_t value = 0;
    // An ordinary register read must work straight after both failures.
    EXPECT_EQ(server.get_Data(ReadWriteByte, kOperation, kDevice, value), Successful);
    EXPECT_EQ(value, 0x80u);
}

TEST_P(I2cTransfer, TransfersBeyondTheLimitsAreRefusedWithoutTouchingTheBus) {
    Bytes byte{kOperation};
    Bytes none;
    Bytes tooLong(kI2cMaxMessageBytes + 1);
    std::vector<I2cMessage> tooMany(kI2cMaxMessages + 1, writeOf(byte));
    // In order: no messages, one message too many, one byte too many, an empty read, an address
    // with the read bit set, and an address wider than 8 bits. An empty write is legal, but an
    // empty read is not.
    const std::vector<std::vector<I2cMessage>> refused = {
        {},
        tooMany,
        {writeOf(tooLong)},
        {readInto(none)},
        {writeOf(byte, 0xB1)},
        {writeOf(byte, 0x1B0)},
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(server.transferMessages(refused[i]), Failed);
    }
    // The counter has run since the adapter was created, so neither opening the port nor a refused
    // transfer executed a frame.
    EXPECT_EQ(sim->framesExecuted(), 0u);

    // The limit itself is allowed: exactly kI2cMaxMessages quick writes go through.
    std::vector<I2cMessage> most(kI2cMaxMessages, writeOf(none));
    EXPECT_EQ(server.transferMessages(most), Successful);
}

INSTANTIATE_TEST_SUITE_P(Adapters, I2cTransfer,
                         ::testing::Values(AdapterPresence::Hid, AdapterPresence::Legacy),
                         [](const auto& info) {
                             return info.param == AdapterPresence::Hid ? "Hid" : "Legacy";
                         });

TEST(I2cTransferServer, BundleModeSendsTheBatchFirstAndAClosedServerFails) {
    auto sim = std::make_shared<SimulatedAdapter>(AdapterPresence::Hid);
    auto device = sim->addPmbusDevice(kDevice);
    device->defineByte(kOperation, 0x80);
    Ravlon server{sim};
    Bytes command{kOperation};
    Bytes one(1);
    const std::array<I2cMessage, 2> readBack{writeOf(command), readInto(one)};
    EXPECT_EQ(server.transferMessages(readBack), Failed);  // never opened
    EXPECT_EQ(sim->framesExecuted(), 0u);

    ASSERT_EQ(server.OpenPort(), Successful);
    // The returned false is not the new state, as getBundle() reports true at the end.
    ASSERT_FALSE(server.setBundle(true));
    // The value differs from the 0x80 defined above, so the read-back shows whether this write was
    // sent before or after the transfer.
    ASSERT_EQ(server.put_Data(ReadWriteByte, kOperation, kDevice, 0x40, false, 0), Successful);
    ASSERT_EQ(server.transferMessages(readBack), Successful);
    EXPECT_EQ(one, Bytes{0x40});  // the batched write went first
    EXPECT_TRUE(server.getBundle());
}

}  // namespace
}  // namespace Korvane::Ravlon
