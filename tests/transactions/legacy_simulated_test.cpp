// The legacy builders end to end, through the public operations that choose
// them: a server on the simulated legacy adapter talks to simulated PMBus
// devices, and the devices' registers and the bus
// transcript show what reached the bus. Every legacy exchange pauses at least
// 7 ms, so the cases keep their frame counts small.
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

constexpr std::uint16_t kRegulator = 0xB0;
constexpr std::uint16_t kMonitor = 0xB4;
constexpr std::uint8_t kOperation = 0x01;    // byte
constexpr std::uint8_t kClearFaults = 0x03;  // send byte
constexpr std::uint8_t kVoutCommand = 0x21;  // word
// On the bus the prefix goes first, then this command: FE 10.
constexpr std::uint8_t kExtended = 0x10;     // word behind prefix 0xFE
constexpr std::uint8_t kModel = 0x9A;        // block, read only
constexpr std::uint8_t kUserData = 0xB0;     // block, read-write

// Register and block operations go in through the server's public calls. Their effect is checked
// from two sides: the device objects show what was stored, and the transcript shows the order of
// bytes, acknowledges and STOPs. The adapter is declared first because the devices and the server
// are built from it.
struct LegacySimulated : ::testing::Test {
    std::shared_ptr<SimulatedAdapter> sim =
        std::make_shared<SimulatedAdapter>(AdapterPresence::Legacy);
    std::shared_ptr<PmbusDevice> regulator = sim->addPmbusDevice(kRegulator);
    std::shared_ptr<PmbusDevice> monitor = sim->addPmbusDevice(kMonitor);
    Ravlon server{sim};

    void SetUp() override {
        for (const auto& dev : {regulator, monitor}) {
            dev->defineByte(kOperation, 0x80);
            dev->defineSendByte(kClearFaults);
            dev->defineWord(kVoutCommand, 0x1234);
            dev->defineExtended(kExtended, RegisterKind::Word, 0xABCD);
            // The string view leaves out the terminator, so the block is exactly three bytes: 52
            // 56 33.
            dev->defineBlock(kModel, std::string_view("RV3"));
            // Four bytes long, so that writing a block of three shows the length being replaced
            // along with the content.
            dev->defineBlock(kUserData, Bytes{0, 0, 0, 0}, Access::ReadWrite);
        }
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        // Guards the whole suite: on the HID path the cases would not exercise the legacy
        // builders.
        ASSERT_FALSE(server.getHID());
        sim->enableTranscript();
    }

    // Starts from all ones, so bits that the read fails to assign show up in the comparison.
    std::uint32_t read(BusProtocol kind, std::uint8_t command, std::uint16_t device = kRegulator) {
        std::uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(server.get_Data(kind, command, device, value), Successful) << kind;
        return value;
    }
};

TEST_F(LegacySimulated, RegisterReadsReturnTheDevicesValues) {
    EXPECT_EQ(read(ReadWriteByte, kOperation), 0x80u);
    EXPECT_EQ(read(ReadWriteWord, kVoutCommand), 0x1234u);
    EXPECT_EQ(read(ReadWriteExtended, kExtended), 0xABCDu);
    // Words travel low byte first: 34 12 is assembled to 0x1234, and CD AB to 0xABCD. Every read
    // uses a repeated START and ends with N and P.
    EXPECT_EQ(sim->transcript(),
              "S B0 W A 01 A Sr B1 R A 80 N P\n"
              "S B0 W A 21 A Sr B1 R A 34 A 12 N P\n"
              "S B0 W A FE A 10 A Sr B1 R A CD A AB N P\n");
}

TEST_F(LegacySimulated, RegisterWritesChangeTheDevice) {
    ASSERT_EQ(server.put_Data(ReadWriteByte, kOperation, kRegulator, 0x40, false, 0), Successful);
    // The two bytes differ, so sending them in the wrong order would store 0x0E0F and fail the
    // check below.
    ASSERT_EQ(server.put_Data(ReadWriteWord, kVoutCommand, kRegulator, 0x0F0E, false, 0),
              Successful);
    ASSERT_EQ(server.put_Data(ReadWriteExtended, kExtended, kRegulator, 0x5566, false, 0),
              Successful);
    ASSERT_EQ(server.put_Data(SendByte, kClearFaults, kRegulator, 0, false, 0), Successful);
    EXPECT_EQ(regulator->value(kOperation), 0x40);
    EXPECT_EQ(regulator->value(kVoutCommand), 0x0F0E);
    EXPECT_EQ(regulator->extendedValue(kExtended), 0x5566);
    // A send byte carries no data to compare, so the device's counter is the evidence that it
    // arrived.
    EXPECT_EQ(regulator->sendByteCount(kClearFaults), 1u);
    EXPECT_FALSE(sim->busHeld());
}

TEST_F(LegacySimulated, GroupWritesTakeEffectTogetherAtTheLastStop) {
    ASSERT_EQ(server.put_Data(ReadWriteWord, kVoutCommand, kRegulator, 0x1111, true, 0),
              Successful);
    // The group flag leaves out the STOP, so the bus stays held between the two calls.
    EXPECT_TRUE(sim->busHeld());
    EXPECT_EQ(regulator->value(kVoutCommand), 0x1234);  // not applied before the STOP
    ASSERT_EQ(server.put_Data(ReadWriteWord, kVoutCommand, kMonitor, 0x2222, false, 0), Successful);
    EXPECT_EQ(regulator->value(kVoutCommand), 0x1111);
    EXPECT_EQ(monitor->value(kVoutCommand), 0x2222);
    // The second write opens with Sr instead of S because the bus was never released, and the
    // single P at the end applies both words.
    EXPECT_EQ(sim->transcript(), "S B0 W A 21 A 11 A 11 A Sr B4 W A 21 A 22 A 22 A P\n");
}

TEST_F(LegacySimulated, BlockReadTakesAsManyBytesAsTheDeviceAnnounces) {
    // Larger than the block and filled with zeros, so the fourth byte compared below shows that
    // nothing was stored past the announced three.
    std::array<std::uint8_t, 8> data{};
    std::int32_t n = -1;
    ASSERT_EQ(server.get_Block(false, kModel, kRegulator, n, data), Successful);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{'R', 'V', '3', 0}));
    EXPECT_EQ(sim->transcript(), "S B0 W A 9A A Sr B1 R A 03 A 52 A 56 A 33 N P\n");
}

TEST_F(LegacySimulated, BlockReadIntoTooSmallAnArrayFailsAndTheBusRecovers) {
    // Only the first two bytes are offered to the read. The other two are guards that must keep
    // 0xEE if the builder respects the span's size.
    std::array<std::uint8_t, 4> backing{0xEE, 0xEE, 0xEE, 0xEE};
    std::int32_t n = -1;
    EXPECT_EQ(
        server.get_Block(false, kModel, kRegulator, n, std::span<std::uint8_t>(backing).first(2)),
        Failed);
    // The announced count is reported even though the read fails, so a caller can learn how much
    // room the block needs.
    EXPECT_EQ(n, 3);
    // The bytes that fitted are kept, so a failed read can leave the array partly filled.
    EXPECT_EQ(Bytes(backing.begin(), backing.end()), (Bytes{'R', 'V', 0xEE, 0xEE}));
    // The third byte is read without acknowledge, and the STOP frees the bus.
    EXPECT_EQ(sim->transcript(), "S B0 W A 9A A Sr B1 R A 03 A 52 A 56 A 33 N P\n");
    EXPECT_FALSE(sim->busHeld());
    // The next transaction starts afresh and reads normally.
    EXPECT_EQ(read(ReadWriteWord, kVoutCommand), 0x1234u);
}

TEST_F(LegacySimulated, BlockWriteReplacesTheDevicesBlock) {
    const std::array<std::uint8_t, 3> data{0x11, 0x22, 0x33};
    ASSERT_EQ(server.put_Block(kUserData, kRegulator, 3, data, false), Successful);
    // The device now holds three bytes where it had four; no old byte remains at the end.
    EXPECT_EQ(regulator->block(kUserData), (Bytes{0x11, 0x22, 0x33}));
    // The count 03 goes out right after the command, and the STOP follows the last data byte.
    EXPECT_EQ(sim->transcript(), "S B0 W A B0 A 03 A 11 A 22 A 33 A P\n");
    EXPECT_FALSE(sim->busHeld());
}

TEST_F(LegacySimulated, AnswersInPiecesAreAssembled) {
    // Each list adds up to 8 bytes: 0+3+5 and 1+0+2+5. The zeros cover an empty piece at the start
    // and in the middle, which must not be taken for the end of an answer.
    for (const std::vector<unsigned>& pieces :
         {std::vector<unsigned>{0, 3, 5}, std::vector<unsigned>{1, 0, 2, 5}}) {
        sim->setLegacyPieces(pieces);
        EXPECT_EQ(read(ReadWriteWord, kVoutCommand), 0x1234u);
        EXPECT_EQ(read(ReadWriteExtended, kExtended), 0xABCDu);
        std::array<std::uint8_t, 4> data{};
        std::int32_t n = -1;
        ASSERT_EQ(server.get_Block(false, kModel, kRegulator, n, data), Successful);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{'R', 'V', '3'}));
    }
}

TEST_F(LegacySimulated, DeviceThatDoesNotAnswerFailsAtTheFirstFrame) {
    regulator->setAnswering(false);
    // An arbitrary marker: a failed read must leave the caller's variable as it was.
    std::uint32_t value = 77;
    EXPECT_EQ(server.get_Data(ReadWriteWord, kVoutCommand, kRegulator, value), Failed);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(server.put_Data(ReadWriteWord, kVoutCommand, kRegulator, 1, false, 0), Failed);
    EXPECT_EQ(regulator->value(kVoutCommand), 0x1234);
    // Each first frame, then the frame that ends what it may have left held.
    EXPECT_EQ(sim->framesExecuted(), 4u);
    EXPECT_FALSE(sim->busHeld());
    // Each line stops at the address with N, so neither the command nor any data was sent to the
    // silent device.
    EXPECT_EQ(sim->transcript(), "S B0 W N P\nS B0 W N P\n");
}

}  // namespace
}  // namespace Korvane::Ravlon
