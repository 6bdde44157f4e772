// Bundle mode across a change of connection: switching off works whatever
// adapter is open now, a batch that no HID adapter can carry is dropped and
// reported, and Dispose leaves a server that starts out of bundle mode.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

constexpr std::uint16_t kDevice = 0xB0;
constexpr std::uint8_t kOperation = 0x01;    // byte
constexpr std::uint8_t kVoutCommand = 0x21;  // word
// Written through the command argument 0x126, which sends the batch at once.
constexpr std::uint8_t kFlushed = 0x26;

struct BundleReopen : ::testing::Test {
    std::shared_ptr<SimulatedAdapter> sim =
        std::make_shared<SimulatedAdapter>(AdapterPresence::Hid);
    std::shared_ptr<PmbusDevice> device = sim->addPmbusDevice(kDevice);
    Ravlon server{sim};
    std::vector<std::uint32_t> data = std::vector<std::uint32_t>(8, 0);
    std::int32_t next = 0;

    void SetUp() override {
        device->defineByte(kOperation, 0x80);
        device->defineWord(kVoutCommand, 0x1234);
        device->defineWord(kFlushed, 0);
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_TRUE(server.getHID());
        ASSERT_FALSE(server.setBundle(true));
    }
    Status queueRead(std::uint8_t command) {
        return server.get_DataBundle(ReadWriteByte, command, kDevice, data, next);
    }
    Status queueWrite(std::uint8_t command, std::uint32_t value) {
        return server.put_Data(ReadWriteByte, command, kDevice, value, false, 0);
    }
    void reopenOnLegacy() {
        sim->setPresence(AdapterPresence::Legacy);
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.getHID());
    }
};

TEST_F(BundleReopen, SwitchingOffOverTheLegacyAdapterDropsWhatNoFrameCarriedAndSaysSo) {
    ASSERT_EQ(queueRead(kOperation), Bundle);
    // A write to the flushing command sends the batch: the read above now has
    // its value, although no array was at hand.
    ASSERT_EQ(server.put_Data(ReadWriteWord, 0x126, kDevice, 0x55, false, 0), Successful);
    ASSERT_EQ(device->value(kFlushed), 0x55);
    ASSERT_EQ(queueRead(kVoutCommand), Bundle);
    ASSERT_EQ(queueWrite(kOperation, 0x40), Successful);
    reopenOnLegacy();

    Status last = Successful;
    EXPECT_TRUE(server.setBundle(false, data, next, last));
    EXPECT_FALSE(server.getBundle());
    EXPECT_EQ(last, Failed);
    // The settled read delivers; the read still waiting for its frame gets no
    // slot; the batched write never reached the device.
    EXPECT_EQ(next, 1);
    EXPECT_EQ(data[0], 0x80u);
    EXPECT_EQ(device->value(kOperation), 0x80);

    // The legacy adapter serves the next operation as usual.
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteByte, kOperation, kDevice, value), Successful);
    EXPECT_EQ(value, 0x80u);
    EXPECT_FALSE(server.setBundle(false));
}

TEST_F(BundleReopen, SwitchingOffWithoutAnArrayReportsALostBatchOnlyWhenOneWasWaiting) {
    reopenOnLegacy();
    Status last = Failed;
    EXPECT_TRUE(server.setBundle(false, last));  // empty batch: nothing lost
    EXPECT_EQ(last, Successful);
    EXPECT_FALSE(server.getBundle());

    sim->setPresence(AdapterPresence::Hid);
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_FALSE(server.setBundle(true));
    ASSERT_EQ(queueWrite(kOperation, 0x40), Successful);
    reopenOnLegacy();
    EXPECT_TRUE(server.setBundle(false, last));
    EXPECT_EQ(last, Failed);
    EXPECT_FALSE(server.getBundle());
    EXPECT_EQ(device->value(kOperation), 0x80);
}

TEST_F(BundleReopen, DisposeDropsTheBatchAndTheNextOpenStartsOutOfBundleMode) {
    ASSERT_EQ(queueRead(kVoutCommand), Bundle);
    ASSERT_EQ(queueWrite(kOperation, 0x40), Successful);
    server.Dispose();
    EXPECT_FALSE(server.getBundle());

    // The guarded write opens on demand and goes out at once.
    ASSERT_EQ(queueWrite(kOperation, 0x41), Successful);
    EXPECT_EQ(device->value(kOperation), 0x41);
    // A new batch holds only its own read: nothing of the dropped one is left.
    ASSERT_FALSE(server.setBundle(true));
    ASSERT_EQ(queueRead(kOperation), Bundle);
    Status last = Failed;
    EXPECT_TRUE(server.setBundle(false, data, next, last));
    EXPECT_EQ(last, Successful);
    ASSERT_EQ(next, 1);
    EXPECT_EQ(data[0], 0x41u);
}

}  // namespace
}  // namespace Korvane::Ravlon
