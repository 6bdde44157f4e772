// Block reads whose length the device's count byte gives, up to 255 bytes,
// on the simulated HID and legacy adapters: the bytes on the bus, the frames
// they take, the PEC check, and a count larger than the caller's array.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/PacketErrorCode.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDevice = 0xB0;
constexpr std::uint8_t kOther = 0xB4;
constexpr std::uint8_t kBlock = 0xD0 + 4;  // a manufacturer block register
constexpr std::uint8_t kOperation = 0x01;

std::string hex(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

Bytes blockOf(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i * 7);
    return bytes;
}

// The bus transcript of a block read of `block` that also reads `extra`
// (a PEC byte, or the byte that ends an empty block); the last byte read
// gets no acknowledge.
std::string transcriptOf(const Bytes& block, const Bytes& extra) {
    std::string t =
        "S B0 W A " + hex(kBlock) + " A Sr B1 R A " + hex(static_cast<std::uint8_t>(block.size()));
    Bytes after = block;
    after.insert(after.end(), extra.begin(), extra.end());
    for (const std::uint8_t b : after) t += " A " + hex(b);
    return t + " N P\n";
}

// The PEC the device sends after a block: over both address bytes, the
// command code, the count and the data.
std::uint8_t pecOf(const Bytes& block) {
    Bytes covered{kDevice, kBlock, kDevice | 1, static_cast<std::uint8_t>(block.size())};
    covered.insert(covered.end(), block.begin(), block.end());
    return smbusPec(covered);
}

struct LongBlockRead : ::testing::TestWithParam<AdapterPresence> {
    std::shared_ptr<SimulatedAdapter> sim = std::make_shared<SimulatedAdapter>(GetParam());
    std::shared_ptr<PmbusDevice> device = sim->addPmbusDevice(kDevice);
    Ravlon server{sim};
    std::array<std::uint8_t, 255> data{};
    std::int32_t n = -1;

    void SetUp() override {
        device->defineBlock(kBlock, Bytes{}, Access::ReadWrite);
        device->defineByte(kOperation, 0x80);
        sim->addPmbusDevice(kOther)->defineByte(kOperation, 0x42);
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_EQ(server.getHID(), GetParam() == AdapterPresence::Hid);
        data.fill(0xEE);
        sim->enableTranscript();
    }
    bool hid() const { return GetParam() == AdapterPresence::Hid; }
    // Frames of a read of `pairsAfterCount` pairs after the count byte: HID
    // one frame up to the count and 31 pairs per frame after it; legacy three
    // pairs, the count alone, then three pairs per frame.
    std::uint64_t framesFor(std::size_t pairsAfterCount) const {
        const std::size_t perFrame = hid() ? 31 : 3;
        return (hid() ? 1 : 2) + (pairsAfterCount + perFrame - 1) / perFrame;
    }
    Status read() { return server.get_LongBlock(kBlock, kDevice, n, data); }
    void expectNextOperationWorks() {
        EXPECT_FALSE(sim->busHeld());
        std::uint32_t value = 0;
        EXPECT_EQ(server.get_Data(ReadWriteByte, kOperation, kOther, value), Successful);
        EXPECT_EQ(value, 0x42u);
    }
};

TEST_P(LongBlockRead, ReadsAsManyBytesAsTheCountAnnouncesOverAsManyFramesAsNeeded) {
    for (const std::size_t count : {0, 1, 32, 33, 255}) {
        SCOPED_TRACE(count);
        const Bytes block = blockOf(count);
        ASSERT_TRUE(device->setBlock(kBlock, block));
        sim->clearTranscript();
        data.fill(0xEE);
        const auto before = sim->framesExecuted();

        ASSERT_EQ(read(), Successful);
        EXPECT_EQ(n, static_cast<std::int32_t>(count));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count)), block);
        if (count < data.size()) {
            EXPECT_EQ(data[count], 0xEE);
        }
        // An empty block is ended by one byte read without acknowledge, and
        // dropped: the device sends its PEC there.
        const Bytes ending = count == 0 ? Bytes{pecOf(block)} : Bytes{};
        EXPECT_EQ(sim->transcript(), transcriptOf(block, ending));
        EXPECT_EQ(sim->framesExecuted() - before, framesFor(count == 0 ? 1 : count));
        EXPECT_FALSE(sim->busHeld());
    }
}

TEST_P(LongBlockRead, WithPecTheDevicesCodeIsReadAndChecked) {
    server.setPecOption(1);
    for (const std::size_t count : {0, 33, 255}) {
        SCOPED_TRACE(count);
        const Bytes block = blockOf(count);
        ASSERT_TRUE(device->setBlock(kBlock, block));
        sim->clearTranscript();
        const auto before = sim->framesExecuted();
        ASSERT_EQ(read(), Successful);
        EXPECT_EQ(n, static_cast<std::int32_t>(count));
        EXPECT_EQ(server.getRxPec(), pecOf(block));
        EXPECT_EQ(sim->transcript(), transcriptOf(block, {pecOf(block)}));
        EXPECT_EQ(sim->framesExecuted() - before, framesFor(count + 1));
    }
}

TEST_P(LongBlockRead, BadPecFailsAndLeavesTheCallersDataAlone) {
    const Bytes block = blockOf(40);
    ASSERT_TRUE(device->setBlock(kBlock, block));
    server.setPecOption(1);
    device->corruptNextPecs(1);
    EXPECT_EQ(read(), Failed);
    EXPECT_EQ(server.getLastStatus(), BadPEC);
    EXPECT_EQ(server.getRxPec(), pecOf(block) ^ 1);  // the code as received
    EXPECT_EQ(n, -1);
    EXPECT_EQ(data[0], 0xEE);
    expectNextOperationWorks();
}

TEST_P(LongBlockRead, ComplementedPecModeChecksTheComplementedCode) {
    const Bytes block = blockOf(5);
    ASSERT_TRUE(device->setBlock(kBlock, block));
    device->setInvertedPec(true);
    server.setPecOption(2);
    ASSERT_EQ(read(), Successful);
    EXPECT_EQ(server.getRxPec(), static_cast<std::uint8_t>(~pecOf(block)));
    server.setPecOption(1);  // the device's complemented code no longer matches
    EXPECT_EQ(read(), Failed);
    EXPECT_EQ(server.getLastStatus(), BadPEC);
}

TEST_P(LongBlockRead, CountBeyondTheCallersArrayReadsNothingPastItAndEndsTheRead) {
    const Bytes block = blockOf(33);
    ASSERT_TRUE(device->setBlock(kBlock, block));
    std::array<std::uint8_t, 34> guarded{};
    guarded.fill(0xEE);
    const std::span<std::uint8_t> room(guarded.data(), 32);
    n = 7;
    EXPECT_EQ(server.get_LongBlock(kBlock, kDevice, n, room), Failed);
    EXPECT_EQ(n, 7);
    for (const std::uint8_t b : guarded) EXPECT_EQ(b, 0xEE);
    // The count, then the first data byte without acknowledge and STOP.
    EXPECT_EQ(sim->transcript(),
              "S B0 W A " + hex(kBlock) + " A Sr B1 R A 21 A " + hex(block[0]) + " N P\n");
    expectNextOperationWorks();

    // An empty array still takes an empty block.
    ASSERT_TRUE(device->setBlock(kBlock, Bytes{}));
    EXPECT_EQ(server.get_LongBlock(kBlock, kDevice, n, std::span<std::uint8_t>()), Successful);
    EXPECT_EQ(n, 0);
}

TEST_P(LongBlockRead, DeviceThatDoesNotAnswerFailsWithTheBusReleased) {
    device->setAnswering(false);
    EXPECT_EQ(read(), Failed);
    EXPECT_EQ(n, -1);
    expectNextOperationWorks();
}

INSTANTIATE_TEST_SUITE_P(Adapters, LongBlockRead,
                         ::testing::Values(AdapterPresence::Hid, AdapterPresence::Legacy),
                         [](const auto& info) {
                             return info.param == AdapterPresence::Hid ? "Hid" : "Legacy";
                         });

TEST(LongBlockReadServer, NeverOpenedServerFailsAndBundleModeSendsTheReadAtOnce) {
    auto sim = std::make_shared<SimulatedAdapter>(AdapterPresence::Hid);
    auto device = sim->addPmbusDevice(kDevice);
    device->defineBlock(kBlock, blockOf(3), Access::ReadWrite);
    device->defineByte(kOperation, 0x80);
    Ravlon server{sim};
    std::array<std::uint8_t, 8> data{};
    std::int32_t n = 0;
    EXPECT_EQ(server.get_LongBlock(kBlock, kDevice, n, data), Failed);
    EXPECT_EQ(sim->framesExecuted(), 0u);

    // A batched write waits; the block read goes out at once in its own
    // frames and the batch is still there to be sent.
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_FALSE(server.setBundle(true));
    ASSERT_EQ(server.put_Data(ReadWriteByte, kOperation, kDevice, 0x40, false, 0), Successful);
    ASSERT_EQ(server.get_LongBlock(kBlock, kDevice, n, data), Successful);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(device->value(kOperation), 0x80);
    Status last = Failed;
    server.setBundle(false, last);
    EXPECT_EQ(last, Successful);
    EXPECT_EQ(device->value(kOperation), 0x40);
}

}  // namespace
}  // namespace Korvane::Ravlon
