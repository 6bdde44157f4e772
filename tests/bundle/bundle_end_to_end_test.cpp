// Bundle mode over the simulated HID adapter: a long mixed batch of reads,
// writes and placeholders leaves the devices and the result array exactly as
// the same transactions run one by one.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

constexpr std::uint8_t kDevices[] = {0xB0, 0xB4};
const std::vector<std::uint8_t> kSerial = {0x53, 0x49, 0x4D, 0x2D, 0x30, 0x31};

struct Bench {
    std::shared_ptr<SimulatedAdapter> sim = std::make_shared<SimulatedAdapter>();
    Ravlon server{sim};

    Bench() {
        for (const std::uint8_t address : kDevices) {
            auto dev = sim->addPmbusDevice(address);
            dev->defineByte(0x01, 0x80);
            dev->defineWord(0x21, 0x1000 + address);
            dev->defineWord(0x24, 0x2000);
            dev->defineExtended(0x10, RegisterKind::Word, 0x3000);
            dev->defineBlock(0x9E, kSerial, Access::ReadWrite);
        }
        (void)server.OpenPort();
    }
    std::vector<std::uint16_t> registers() const {
        std::vector<std::uint16_t> values;
        for (const std::uint8_t address : kDevices) {
            const auto dev = sim->pmbusDevice(address);
            values.push_back(*dev->value(0x01));
            values.push_back(*dev->value(0x21));
            values.push_back(*dev->value(0x24));
            values.push_back(*dev->extendedValue(0x10));
        }
        return values;
    }
};

enum class Op { ReadByte, ReadWord, ReadExtended, ReadBlock, WriteByte, WriteWord, WriteExtended };

struct Transaction {
    Op op;
    std::uint8_t device;
    std::uint8_t command;
    std::uint32_t value;  // written value, or block length
    bool placeholder;     // a slot of its own for a write
};

std::vector<Transaction> mixedBatch(unsigned seed, std::size_t count) {
    std::mt19937 random(seed);
    auto pick = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    std::vector<Transaction> batch;
    for (std::size_t i = 0; i < count; ++i) {
        const auto op = static_cast<Op>(pick(7));
        const std::uint8_t device = kDevices[pick(2)];
        Transaction t{op, device, 0, pick(0x10000), pick(2) == 0};
        switch (op) {
            case Op::ReadByte:
            case Op::WriteByte:
                t.command = 0x01;
                t.value &= 0xFF;
                break;
            case Op::ReadWord:
            case Op::WriteWord: t.command = pick(2) ? 0x21 : 0x24; break;
            case Op::ReadExtended:
            case Op::WriteExtended: t.command = 0x10; break;
            case Op::ReadBlock:
                t.command = 0x9E;
                t.value = std::uint32_t{1} << pick(3);
                break;
        }
        batch.push_back(t);
    }
    return batch;
}

bool isWrite(Op op) {
    return op == Op::WriteByte || op == Op::WriteWord || op == Op::WriteExtended;
}

BusProtocol protocolOf(Op op) {
    switch (op) {
        case Op::ReadByte:
        case Op::WriteByte: return ReadWriteByte;
        case Op::ReadWord:
        case Op::WriteWord: return ReadWriteWord;
        default: return ReadWriteExtended;
    }
}

// The block bytes a block read of `length` returns, least significant first.
std::uint32_t blockValue(std::uint32_t length) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < length; ++i) value |= std::uint32_t{kSerial[i]} << (8 * i);
    return value;
}

// Each transaction in a frame of its own.
std::vector<std::uint32_t> oneByOne(Bench& bench, const std::vector<Transaction>& batch) {
    std::vector<std::uint32_t> results;
    for (const Transaction& t : batch) {
        if (isWrite(t.op)) {
            EXPECT_EQ(
                bench.server.buildWriteHID(protocolOf(t.op), t.command, t.device, t.value, false),
                Successful);
            if (t.placeholder) results.push_back(0);
        } else if (t.op == Op::ReadBlock) {
            // A batch of its own, the block read's only way out.
            std::uint32_t value = 0;
            std::int32_t next = 0;
            bench.server.setBundle(true);
            EXPECT_EQ(bench.server.get_BlockBundle(t.command, t.device,
                                                   static_cast<std::int32_t>(t.value),
                                                   std::span(&value, 1), next),
                      Successful);
            bench.server.setBundle(false, std::span(&value, 1), next);
            EXPECT_EQ(value, blockValue(t.value));
            results.push_back(value);
        } else {
            std::uint32_t value = 0;
            EXPECT_EQ(bench.server.buildReadHID(protocolOf(t.op), t.command, t.device, value, 0),
                      Successful);
            results.push_back(value);
        }
    }
    return results;
}

std::vector<std::uint32_t> batched(Bench& bench, const std::vector<Transaction>& batch,
                                   std::size_t& frames) {
    std::vector<std::uint32_t> data(batch.size(), 0);
    std::int32_t next = 0;
    const std::uint64_t before = bench.sim->framesExecuted();
    EXPECT_FALSE(bench.server.setBundle(true));
    for (const Transaction& t : batch) {
        Status s = Failed;
        if (isWrite(t.op)) {
            s = bench.server.buildWriteHID(protocolOf(t.op), t.command, t.device, t.value, false);
            if (t.placeholder) bench.server.PushPlaceholder();
        } else if (t.op == Op::ReadBlock) {
            s = bench.server.get_BlockBundle(t.command, t.device,
                                             static_cast<std::int32_t>(t.value), data, next);
        } else {
            s = bench.server.get_DataBundle(protocolOf(t.op), t.command, t.device, data, next);
        }
        EXPECT_TRUE(s == Bundle || s == Successful) << s;
    }
    Status last = Failed;
    EXPECT_TRUE(bench.server.setBundle(false, data, next, last));
    EXPECT_EQ(last, Successful);
    frames = static_cast<std::size_t>(bench.sim->framesExecuted() - before);
    data.resize(static_cast<std::size_t>(next));
    return data;
}

TEST(BundleEndToEnd, MixedBatchEqualsTheSameTransactionsOneByOne) {
    for (const unsigned seed : {1u, 7u, 99u}) {
        SCOPED_TRACE(seed);
        const auto batch = mixedBatch(seed, 200);
        Bench single;
        Bench bundled;
        const auto expected = oneByOne(single, batch);
        std::size_t frames = 0;
        const auto results = batched(bundled, batch, frames);
        EXPECT_EQ(results, expected);
        EXPECT_EQ(bundled.registers(), single.registers());
        // Far fewer frames than transactions.
        EXPECT_LT(frames, batch.size() / 3);
    }
}

TEST(BundleEndToEnd, WriteToTheFlushingCommandKeepsEarlierReadsInOrder) {
    Bench bench;
    auto dev = bench.sim->pmbusDevice(0xB0);
    dev->defineWord(0x26, 0x0000);  // command byte of the flushing argument 0x126
    std::vector<std::uint32_t> data(4, 0);
    std::int32_t next = 0;
    ASSERT_FALSE(bench.server.setBundle(true));
    ASSERT_EQ(bench.server.get_DataBundle(ReadWriteWord, 0x21, 0xB0, data, next), Bundle);
    ASSERT_EQ(bench.server.buildWriteHID(ReadWriteWord, 0x126, 0xB0, 0x4321, false), Successful);
    EXPECT_EQ(dev->value(0x26), 0x4321);
    ASSERT_EQ(bench.server.buildWriteHID(ReadWriteWord, 0x21, 0xB0, 0x7777, false), Bundle);
    ASSERT_EQ(bench.server.get_DataBundle(ReadWriteWord, 0x21, 0xB0, data, next), Bundle);
    Status last = Failed;
    ASSERT_TRUE(bench.server.setBundle(false, data, next, last));
    EXPECT_EQ(last, Successful);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(data[0], 0x10B0u);  // read before the write, from the first frame
    EXPECT_EQ(data[1], 0x7777u);
}

}  // namespace
}  // namespace Korvane::Ravlon
