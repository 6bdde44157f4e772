// The exported kind table: one entry per BusProtocol value, and what each
// entry says agrees with what the library's builders do with that kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "ravlon/TransactionKinds.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;

constexpr std::array<const char*, 25> kNames = {"UnknownProtocol",
                                                "SendByte",
                                                "ReadWriteByte",
                                                "ReadWriteWord",
                                                "ReadWriteBlock",
                                                "ReadWriteExtended",
                                                "ReadWriteBlock1",
                                                "ReadWriteBlock2",
                                                "ReadWriteBlock4",
                                                "SendControlByte",
                                                "SpecialProtocol1",
                                                "SpecialProtocol2",
                                                "SendByteWithPEC",
                                                "ReceiveByte",
                                                "ReceiveByteWithPEC",
                                                "ReadWriteByteWithPEC",
                                                "ReadWriteWordWithPEC",
                                                "PagePlusReadByte",
                                                "PagePlusReadByteWithPEC",
                                                "PagePlusReadWord",
                                                "PagePlusReadWordWithPEC",
                                                "PagePlusWriteByte",
                                                "PagePlusWriteByteWithPEC",
                                                "PagePlusWriteWord",
                                                "PagePlusWriteWordWithPEC"};

TEST(TransactionKinds, OneEntryPerKindInValueOrderWithItsName) {
    const auto kinds = transactionKinds();
    ASSERT_EQ(kinds.size(), kNames.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].protocol, static_cast<BusProtocol>(i));
        EXPECT_EQ(std::string(kinds[i].name), kNames[i]);
        EXPECT_EQ(findTransactionKind(static_cast<BusProtocol>(i)), &kinds[i]);
    }
    EXPECT_EQ(findTransactionKind(static_cast<BusProtocol>(-1)), nullptr);
    EXPECT_EQ(findTransactionKind(static_cast<BusProtocol>(25)), nullptr);
}

TEST(TransactionKinds, CounterpartsPairPlainAndPecForms) {
    for (const TransactionKindInfo& k : transactionKinds()) {
        if (k.counterpart == UnknownProtocol) continue;
        const TransactionKindInfo* other = findTransactionKind(k.counterpart);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->counterpart, k.protocol) << k.name;
        EXPECT_NE(other->withPec, k.withPec) << k.name;
        EXPECT_EQ(other->reads, k.reads) << k.name;
        EXPECT_EQ(other->pagePlus, k.pagePlus) << k.name;
    }
    EXPECT_EQ(findTransactionKind(ReadWriteWord)->counterpart, ReadWriteWordWithPEC);
}

// A write's read-back kind reads as many value bytes as the write carries
// and is a register read; a word value is two bytes either way (a page-plus
// read with PEC adds its PEC as a third).
TEST(TransactionKinds, ReadBacksAndWordValuesFitTheirKinds) {
    int readBacks = 0;
    for (const TransactionKindInfo& k : transactionKinds()) {
        if (k.wordValue) {
            EXPECT_TRUE(k.dataBytes == 2 || k.resultBytes == 2 || (k.withPec && k.resultBytes == 3))
                << k.name;
        }
        if (k.readBack == UnknownProtocol) continue;
        ++readBacks;
        const TransactionKindInfo* back = findTransactionKind(k.readBack);
        ASSERT_NE(back, nullptr) << k.name;
        EXPECT_TRUE(k.writes && back->reads) << k.name;
        EXPECT_EQ(back->resultBytes, k.dataBytes) << k.name;
        EXPECT_EQ(back->wordValue, k.wordValue) << k.name;
    }
    EXPECT_EQ(findTransactionKind(PagePlusWriteWordWithPEC)->readBack, PagePlusReadWord);
    EXPECT_EQ(findTransactionKind(SendByte)->readBack, UnknownProtocol);
    EXPECT_EQ(readBacks, 9);
}

class KindAgreement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.OpenPort(), Successful); }

    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
};

// A write kind goes out with as many value bytes as the table says: a value
// byte is carried when changing it changes the frame.
TEST_F(KindAgreement, WritesCarryTheirDataBytes) {
    for (const TransactionKindInfo& k : transactionKinds()) {
        if (k.protocol == ReadWriteBlock) continue;  // served by put_Block
        const auto frameFor = [&](std::uint32_t value) {
            usb->clearCalls();
            const Status s = server.buildWriteHID(k.protocol, 0x21, 0xB0, value, false);
            const auto frames = usb->framesWritten();
            std::vector<std::uint8_t> frame =
                frames.empty() ? std::vector<std::uint8_t>{} : frames.back();
            if (!frame.empty()) frame[0] &= 0x1F;  // without the sequence number
            return std::make_pair(s, frame);
        };
        const auto [status, base] = frameFor(0x44332211u);
        EXPECT_EQ(status != Failed, k.writes) << k.name;
        if (!k.writes) continue;
        int carried = 0;
        for (int byte = 0; byte < 4; ++byte) {
            if (frameFor(0x44332211u ^ (0xFFu << (8 * byte))).second != base) ++carried;
        }
        // Page-plus writes carry the page in the value's low byte.
        EXPECT_EQ(carried, k.dataBytes + (k.pagePlus ? 1 : 0)) << k.name;
    }
}

// A read kind yields as many value bytes as the table says; kinds the reads
// do not serve are refused.
TEST_F(KindAgreement, ReadsYieldTheirResultBytes) {
    for (const TransactionKindInfo& k : transactionKinds()) {
        if (k.protocol == ReadWriteBlock) continue;  // served by get_Block
        usb->readBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        std::uint32_t value = 0;
        const Status s = server.buildReadHID(k.protocol, 0x21, 0xB0, value, 0);
        // A verified PEC kind meets a wrong PEC here; it was still served.
        EXPECT_EQ(s != Failed, k.reads) << k.name;
        if (!k.reads || s != Successful) continue;
        ASSERT_GT(k.resultBytes, 0) << k.name;
        EXPECT_NE(value >> (8 * (k.resultBytes - 1)), 0u) << k.name;
        if (k.resultBytes < 4) {
            EXPECT_EQ(value >> (8 * k.resultBytes), 0u) << k.name;
        }
    }
}

TEST_F(KindAgreement, BatchableKindsAreTheOnesABatchQueues) {
    for (const TransactionKindInfo& k : transactionKinds()) {
        if (!k.reads && !k.batchable) continue;
        std::array<std::uint32_t, 1> data{};
        std::int32_t next = 0;
        server.setBundle(true);             // each kind starts an empty batch
        const bool blockResult = !k.reads;  // ReadWriteBlock1/2/4
        const Status s =
            blockResult ? server.buildReadBlockHID_Bundle(0x9E, 0xB0, k.resultBytes, data, next)
                        : server.buildReadHID_Bundle(k.protocol, 0x21, 0xB0, data, next);
        EXPECT_EQ(s == Bundle, k.batchable) << k.name;
        server.setBundle(false, data, next);
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
