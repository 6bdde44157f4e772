// Long random mixes of batched reads, writes, placeholders and flushes: every
// frame the adapter receives is well formed, and the result array
// ends up holding exactly one slot per queued entry, in queue order, each
// read's slot carrying the bytes that this very read brought back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include <string>

#include "ravlon/Ravlon.h"
#include "support/BatchFrames.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;

// The device's byte i of the t-th read transaction on the bus (counting from
// 1 over all frames) after command code c: different for every transaction.
std::uint8_t deviceByte(std::uint32_t t, std::uint32_t i, std::uint8_t c) {
    return static_cast<std::uint8_t>(t * 7 + i * 0x31 + c);
}

// Plays the devices: walks each frame written and queues the byte that every
// read pair will read, so the fake's answer carries them. Malformed frames
// are noted in `faults`.
void playDevices(FakeUsbIo& usb, std::uint32_t& transactions, std::vector<std::string>& faults) {
    usb.onWrite = [&usb, &transactions, &faults](const std::vector<std::uint8_t>& report) {
        const std::vector<std::uint8_t> sent(report.begin() + (report.empty() ? 0 : 1),
                                             report.end());
        if (auto fault = testing::frameFault(sent); !fault.empty()) {
            faults.push_back(std::move(fault));
        }
        if (report.size() < 65) return;
        const std::uint8_t* frame = report.data() + 1;  // after the report id
        const std::size_t pairs = std::min<std::size_t>(frame[0] & 0x1F, 31);
        std::uint8_t lastWritten = 0;
        std::uint32_t index = 0;
        for (std::size_t k = 1; k <= pairs; ++k) {
            const std::uint8_t ctl = frame[2 * k - 1];
            const std::uint8_t byte = frame[2 * k];
            if ((ctl & 7) == 1) {
                usb.readBytes.push_back(deviceByte(transactions, index++, lastWritten));
            } else if ((ctl & 8) != 0 && (byte & 1) != 0) {
                ++transactions;  // a read address: a new read transaction
                index = 0;
            } else {
                lastWritten = byte;
            }
        }
    };
}

// What a queued read delivers: its value bytes, least significant first. A
// block read's first byte is the count and is not delivered.
std::uint32_t expectedValue(std::uint32_t t, std::uint8_t c, std::uint32_t firstByte,
                            std::uint32_t bytes) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        value |= std::uint32_t{deviceByte(t, firstByte + i, c)} << (8 * i);
    }
    return value;
}

struct RandomMix : ::testing::TestWithParam<unsigned> {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    std::mt19937 random{GetParam()};
    std::vector<std::uint32_t> data = std::vector<std::uint32_t>(1 << 14, 0);
    std::int32_t next = 0;
    std::uint32_t busReads = 0;     // read transactions the devices have seen
    std::uint32_t queuedReads = 0;  // reads accepted into the batch
    std::vector<std::uint32_t> expected;
    std::vector<std::string> frameFaults;

    void SetUp() override {
        playDevices(*usb, busReads, frameFaults);
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.setBundle(true));
    }
    std::uint32_t pick(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    }
    std::uint8_t anyCommand() { return static_cast<std::uint8_t>(pick(256)); }

    // A batched read; `refused` ones must append nothing.
    void registerRead() {
        static constexpr BusProtocol kinds[] = {ReadWriteByte, ReadWriteWord, ReadWriteExtended,
                                                SendByte, ReadWriteWordWithPEC};
        const BusProtocol kind = kinds[pick(5)];
        const std::uint8_t c = anyCommand();
        const std::size_t framesBefore = usb->count(Kind::Write);
        const Status s = pick(2) ? server.get_DataBundle(kind, c, 0xB0, data, next)
                                 : server.buildReadHID_Bundle(kind, c, 0xB0, data, next);
        if (kind == SendByte || kind == ReadWriteWordWithPEC) {
            EXPECT_EQ(s, Failed);
            return;
        }
        const bool flushed = usb->count(Kind::Write) != framesBefore;
        if (usb->autoSuccess) {
            EXPECT_EQ(s, flushed ? Successful : Bundle);
        }
        expected.push_back(expectedValue(++queuedReads, c, 0, kind == ReadWriteByte ? 1 : 2));
    }
    void blockRead() {
        static constexpr std::int32_t lengths[] = {1, 2, 4, 3, 0};
        const std::int32_t length = lengths[pick(5)];
        const std::uint8_t c = anyCommand();
        const Status s = pick(2) ? server.get_BlockBundle(c, 0xB0, length, data, next)
                                 : server.buildReadBlockHID_Bundle(c, 0xB0, length, data, next);
        if (length == 3 || length == 0) {
            EXPECT_EQ(s, Failed);
            return;
        }
        expected.push_back(expectedValue(++queuedReads, c, 1, static_cast<std::uint32_t>(length)));
    }
    void write() {
        const auto kind = static_cast<BusProtocol>(pick(26));
        const std::uint16_t command = pick(8) == 0 ? 0x126 : anyCommand();
        const bool group = pick(4) == 0;
        if (kind == ReadWriteBlock) return;  // a contract violation, asserted in debug builds
        if (pick(2)) {
            (void)server.buildWriteHIDwithPEC(kind, command, 0xB0, pick(1 << 24), group);
        } else {
            (void)server.buildWriteHID(kind, command, 0xB0, pick(1 << 24), group);
        }
    }
    void placeholder() {
        server.PushPlaceholder();
        expected.push_back(0);
    }
    void endAndRestart() {
        Status last = Timeout;
        switch (pick(3)) {
            case 0: server.setBundle(false, data, next, last); break;
            case 1: server.setBundle(false, data, next); break;
            default: server.setBundle(false, last); break;
        }
        ASSERT_FALSE(server.setBundle(true));
    }
    void step() {
        const std::uint32_t op = pick(100);
        if (op < 30)
            registerRead();
        else if (op < 45)
            blockRead();
        else if (op < 80)
            write();
        else if (op < 88)
            placeholder();
        else if (op < 92)
            (void)server.flushOutputBuf();
        else if (op < 95)
            (void)server.flushOutputBuf_Bundle(data, next);
        else if (op < 98)
            endAndRestart();
        else
            usb->autoSuccess = !usb->autoSuccess;  // flushes fail for a while
    }
};

TEST_P(RandomMix, FramesStayWellFormedAndEveryEntryDeliversItsOwnResult) {
    for (int i = 0; i < 3000; ++i) {
        step();
        ASSERT_TRUE(frameFaults.empty()) << frameFaults.front() << ", at step " << i;
    }
    Status last = Timeout;
    ASSERT_TRUE(server.setBundle(false, data, next, last));
    EXPECT_EQ(busReads, queuedReads);
    ASSERT_EQ(next, static_cast<std::int32_t>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(data[k], expected[k]) << "slot " << k;
    }
    // Nothing stayed queued: a new batch's first read delivers into slot 0,
    // and only it.
    usb->autoSuccess = true;
    const std::uint8_t command = anyCommand();
    EXPECT_EQ(testing::probeBatch(server, command, data, last), 1);
    EXPECT_EQ(last, Successful);
    EXPECT_EQ(data[0], expectedValue(++queuedReads, command, 0, 1));
    EXPECT_TRUE(frameFaults.empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMix, ::testing::Values(1u, 2u, 3u, 42u, 2024u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
}  // namespace Korvane::Ravlon
