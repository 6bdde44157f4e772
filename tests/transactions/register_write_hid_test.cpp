// Register writes over the HID adapter: the pairs of every kind, the group
// flag, the PEC pairs, and the batching of writes in bundle mode with its
// flush thresholds and the 0x126 flush. What a batch holds is read from the
// frame the adapter receives when it is sent.
#include <gtest/gtest.h>

#include <memory>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"

namespace Korvane::Ravlon {
namespace {

using testing::Bytes;
using testing::FakeUsbIo;
using testing::Pairs;
using Kind = FakeUsbIo::CallKind;

// Bits above the bytes that reach the bus are set on purpose.
constexpr std::uint16_t kSlave = 0x7FB0;
constexpr std::uint16_t kCommand = 0x1221;
constexpr std::uint32_t kValue = 0xFFAB4201;  // D0 0x01 (the page), D1 0x42, D2 0xAB

struct RegisterWriteHID : testing::OpenedServer {
    Status write(bool withPec, BusProtocol kind, bool group = false,
                 std::uint16_t command = kCommand, std::uint32_t value = kValue) {
        return withPec ? server.buildWriteHIDwithPEC(kind, command, kSlave, value, group)
                       : server.buildWriteHID(kind, command, kSlave, value, group);
    }
    // Bundle mode on, with an empty batch.
    void batching() { ASSERT_FALSE(server.setBundle(true)); }
    // Sends the batch; returns the whole frame the adapter received (sequence
    // bits cleared), or nothing when no frame went out.
    Bytes flushed() {
        const std::size_t before = usb->count(Kind::Write);
        EXPECT_EQ(server.flushOutputBuf(), Successful);
        if (usb->count(Kind::Write) == before) return {};
        return testing::withoutSequence(usb->framesWritten().back());
    }
    // Appends n one-pair writes (a control byte to 0x10) to the batch.
    void batchControlBytes(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
        }
    }
    // The header and pairs of the last frame sent, sequence bits cleared.
    Bytes lastScript() const {
        const auto frames = usb->framesWritten();
        if (frames.empty()) return {};
        Bytes f = testing::withoutSequence(frames.back());
        f.resize(1 + 2 * std::size_t{f[0]});
        return f;
    }
};

// The pairs of a write as the adapter must see them: `stop` goes onto the last
// pair; `pecLast` puts the code over the data slots before it in the last pair.
Bytes script(Pairs pairs, bool stop, bool pecLast, bool complemented = false) {
    if (pecLast) {
        Pairs covered(pairs.begin(), pairs.end() - 1);
        pairs.back().second = testing::referencePec(testing::dataSlots(covered), complemented);
    }
    if (stop) pairs.back().first |= 16;
    Bytes f = testing::frameOf(pairs);
    f.resize(1 + 2 * pairs.size());
    return f;
}

constexpr std::pair<std::uint8_t, std::uint8_t> A{8, 0xB0};
constexpr std::pair<std::uint8_t, std::uint8_t> C{0, 0x21};
constexpr std::pair<std::uint8_t, std::uint8_t> Pec{0, 0};  // filled in by script()
constexpr std::pair<std::uint8_t, std::uint8_t> W(std::uint8_t b) { return {0, b}; }

struct WriteCase {
    BusProtocol kind;
    Pairs pairs;  // buildWriteHID, without the STOP bit
    bool pecLast;
    Pairs pairsWithPec;  // buildWriteHIDwithPEC when it differs
};

const std::vector<WriteCase>& writeCases() {
    static const std::vector<WriteCase> cases = {
        {SendByte, {A, C}, false, {A, C, Pec}},
        {ReadWriteByte, {A, C, W(0x01)}, false, {A, C, W(0x01), Pec}},
        {ReadWriteWord, {A, C, W(0x01), W(0x42)}, false, {A, C, W(0x01), W(0x42), Pec}},
        {ReadWriteExtended,
         {A, W(0xFE), C, W(0x01), W(0x42)},
         false,
         {A, W(0xFE), C, W(0x01), W(0x42), Pec}},
        {SendByteWithPEC, {A, C, Pec}, true, {}},
        {ReadWriteByteWithPEC, {A, C, W(0x01), Pec}, true, {}},
        {ReadWriteWordWithPEC, {A, C, W(0x01), W(0x42), Pec}, true, {}},
        {PagePlusWriteByte, {A, W(0x05), W(0x03), W(0x01), C, W(0x42)}, false, {}},
        {PagePlusWriteByteWithPEC, {A, W(0x05), W(0x03), W(0x01), C, W(0x42), Pec}, true, {}},
        {PagePlusWriteWord, {A, W(0x05), W(0x04), W(0x01), C, W(0x42), W(0xAB)}, false, {}},
        {PagePlusWriteWordWithPEC,
         {A, W(0x05), W(0x04), W(0x01), C, W(0x42), W(0xAB), Pec},
         true,
         {}},
    };
    return cases;
}

TEST_F(RegisterWriteHID, EveryWriteKindSendsItsPairsInBothBuildersAndBothGroupModes) {
    for (const std::int32_t option : {1, 2}) {
        server.setPecOption(option);
        for (const bool withPec : {false, true}) {
            for (const bool group : {false, true}) {
                for (const WriteCase& c : writeCases()) {
                    SCOPED_TRACE(::testing::Message()
                                 << "kind " << c.kind << " pec " << withPec << " group " << group
                                 << " option " << option);
                    const bool extra = withPec && !c.pairsWithPec.empty();
                    const Bytes expected = script(extra ? c.pairsWithPec : c.pairs, !group,
                                                  extra || c.pecLast, option == 2);
                    ASSERT_EQ(write(withPec, c.kind, group), Successful);
                    EXPECT_EQ(lastScript(), expected);
                    // The next batch starts at byte 1: the write left no
                    // pairs behind in it.
                    ASSERT_FALSE(server.setBundle(true));
                    ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
                    EXPECT_EQ(flushed(), testing::frameOf({{8, 0x10}}));
                    ASSERT_TRUE(server.setBundle(false));
                }
            }
        }
    }
}

TEST_F(RegisterWriteHID, SendByteWorkedExampleAndItsGroupForm) {
    ASSERT_EQ(server.buildWriteHID(SendByte, 0x03, 0xB0, 0, false), Successful);
    EXPECT_EQ(lastScript(), (Bytes{2, 8, 0xB0, 16, 0x03}));
    ASSERT_EQ(server.buildWriteHID(SendByte, 0x03, 0xB0, 0, true), Successful);
    EXPECT_EQ(lastScript(), (Bytes{2, 8, 0xB0, 0, 0x03}));
}

TEST_F(RegisterWriteHID, SendControlByteIsTheAddressAloneWhateverPecAndGroup) {
    for (const std::int32_t option : {0, 1, 2}) {
        server.setPecOption(option);
        for (const bool withPec : {false, true}) {
            for (const bool group : {false, true}) {
                ASSERT_EQ(write(withPec, SendControlByte, group), Successful);
                EXPECT_EQ(lastScript(), (Bytes{1, 8, 0xB0}));
            }
        }
    }
}

TEST_F(RegisterWriteHID, WordThroughThePecBuilderEqualsTheWordWithPecKind) {
    ASSERT_EQ(server.buildWriteHIDwithPEC(ReadWriteWord, 0x21, 0xB0, 0x1234, false), Successful);
    const Bytes viaRule = lastScript();
    ASSERT_EQ(server.buildWriteHID(ReadWriteWordWithPEC, 0x21, 0xB0, 0x1234, false), Successful);
    EXPECT_EQ(lastScript(), viaRule);
    ASSERT_EQ(server.buildWriteHIDwithPEC(ReadWriteWordWithPEC, 0x21, 0xB0, 0x1234, false),
              Successful);
    EXPECT_EQ(lastScript(), viaRule);
}

TEST_F(RegisterWriteHID, KindsThatAreNoRegisterWriteAreRefusedWithoutSending) {
    const std::int32_t refused[] = {UnknownProtocol,
                                    ReadWriteBlock,
                                    ReadWriteBlock1,
                                    ReadWriteBlock2,
                                    ReadWriteBlock4,
                                    SpecialProtocol1,
                                    SpecialProtocol2,
                                    ReceiveByte,
                                    ReceiveByteWithPEC,
                                    PagePlusReadByte,
                                    PagePlusReadByteWithPEC,
                                    PagePlusReadWord,
                                    PagePlusReadWordWithPEC,
                                    25,
                                    -1};
    for (const bool batched : {false, true}) {
        if (batched) batching();
        for (const bool withPec : {false, true}) {
            for (const std::int32_t kind : refused) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " pec " << withPec);
                EXPECT_EQ(write(withPec, static_cast<BusProtocol>(kind)), Failed);
            }
        }
    }
    EXPECT_TRUE(usb->calls().empty());
    // Nothing of the refused writes is in the batch: a write batched after
    // them travels alone.
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, 0xB0, 0x5A, false), Bundle);
    EXPECT_EQ(flushed(), testing::frameOf({A, C, {16, 0x5A}}));
}

TEST_F(RegisterWriteHID, MissingReadHandleAnswersNoUsbAndTouchesNothing) {
    // Never opened: the handles hold 0.
    auto other = std::make_shared<FakeUsbIo>();
    Ravlon fresh{other};
    EXPECT_EQ(fresh.buildWriteHID(ReadWriteWord, 0x126, kSlave, kValue, false), NoUSB);
    EXPECT_EQ(fresh.buildWriteHIDwithPEC(SendByte, kCommand, kSlave, kValue, false), NoUSB);
    EXPECT_TRUE(other->calls().empty());

    // A batch waits when the reopen loses the read pipe (handle -1): the
    // writes, the 0x126 flush among them, leave it alone.
    batching();
    ASSERT_EQ(write(false, ReadWriteByte), Bundle);
    usb->failPipeHid = 1;
    ASSERT_EQ(server.OpenPort(), NoUSB);
    usb->clearCalls();
    EXPECT_EQ(write(false, ReadWriteWord, false, 0x126), NoUSB);
    EXPECT_EQ(write(true, SendByte), NoUSB);
    EXPECT_TRUE(usb->calls().empty());

    usb->failPipeHid = 0;
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_TRUE(server.getBundle());
    EXPECT_EQ(flushed(), testing::frameOf({A, C, {16, 0x01}}));
}

TEST_F(RegisterWriteHID, FailedExchangeIsReturnedAsIs) {
    usb->autoSuccess = false;
    EXPECT_EQ(write(false, ReadWriteByte), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 1u);
}

TEST_F(RegisterWriteHID, BatchedWriteIntoAnEmptyBufferIsAppendedNotSent) {
    batching();
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, 0xB0, 0x5A, false), Bundle);
    EXPECT_TRUE(usb->calls().empty());
    // The frame holds the write's three pairs and nothing after them.
    EXPECT_EQ(flushed(), testing::frameOf({A, C, {16, 0x5A}}));
}

TEST_F(RegisterWriteHID, BatchedPecWriteCarriesTheCodeOfItsOwnBytes) {
    server.setPecOption(1);
    ASSERT_EQ(write(false, PagePlusWriteWordWithPEC), Successful);
    const Bytes alone = lastScript();

    batching();
    ASSERT_EQ(write(false, ReadWriteWord), Bundle);
    ASSERT_EQ(write(true, SendByte, true), Bundle);
    ASSERT_EQ(write(false, PagePlusWriteWordWithPEC), Bundle);
    const Bytes frame = flushed();
    ASSERT_EQ(frame.size(), 64u);
    ASSERT_EQ(frame[0], 4 + 3 + 8);
    // The last write starts behind 7 pairs, at byte 15; nothing follows it.
    EXPECT_EQ(Bytes(frame.begin() + 15, frame.begin() + 31), Bytes(alone.begin() + 1, alone.end()));
    EXPECT_EQ(Bytes(frame.begin() + 31, frame.end()), Bytes(33, 0));
}

TEST_F(RegisterWriteHID, EachKindIsAppendedAtItsThresholdAndFlushesFirstPastIt) {
    struct Threshold {
        BusProtocol kind;
        bool withPec;
        std::int32_t pairs;
        std::int32_t threshold;
    };
    const Threshold cases[] = {
        {SendByte, false, 2, 60},
        {SendByte, true, 3, 58},
        {ReadWriteByte, false, 3, 58},
        {ReadWriteByte, true, 4, 56},
        {ReadWriteWord, false, 4, 56},
        {ReadWriteWord, true, 5, 54},
        {ReadWriteExtended, false, 5, 54},
        {ReadWriteExtended, true, 6, 52},
        {SendControlByte, true, 1, 61},
        {SendByteWithPEC, false, 3, 58},
        {ReadWriteByteWithPEC, true, 4, 56},
        {ReadWriteWordWithPEC, false, 5, 54},
        {PagePlusWriteByte, true, 6, 52},
        {PagePlusWriteByteWithPEC, false, 7, 50},
        {PagePlusWriteWord, true, 7, 50},
        {PagePlusWriteWordWithPEC, false, 8, 48},
    };
    batching();
    for (const Threshold& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " pec " << c.withPec);
        // The last odd start at or below the threshold: appended, ends by byte 62.
        const std::int32_t fits = c.threshold % 2 ? c.threshold : c.threshold - 1;
        const std::int32_t before = (fits - 1) / 2;  // one-pair writes up to it
        batchControlBytes(before);
        usb->clearCalls();
        ASSERT_EQ(write(c.withPec, c.kind), Bundle);
        EXPECT_TRUE(usb->calls().empty());
        const Bytes appended = flushed();
        ASSERT_EQ(appended.size(), 64u);
        ASSERT_EQ(appended[0], before + c.pairs);
        EXPECT_LE(appended[0], 31);

        // One odd position further: the batch goes out first, the write
        // starts the next one.
        batchControlBytes(before + 1);
        usb->clearCalls();
        ASSERT_EQ(write(c.withPec, c.kind), Successful);
        ASSERT_EQ(usb->count(Kind::Write), 1u);
        EXPECT_EQ(usb->framesWritten().back()[0] & 0x1F, before + 1);
        const Bytes alone = flushed();
        ASSERT_EQ(alone.size(), 64u);
        ASSERT_EQ(alone[0], c.pairs);
        EXPECT_EQ(alone[2], 0xB0);
        // The same pairs as when appended, and nothing behind them.
        const auto pairBytes = static_cast<std::ptrdiff_t>(2 * c.pairs);
        EXPECT_EQ(
            Bytes(appended.begin() + 1 + 2 * before, appended.begin() + 1 + 2 * before + pairBytes),
            Bytes(alone.begin() + 1, alone.begin() + 1 + pairBytes));
        EXPECT_EQ(Bytes(alone.begin() + 1 + pairBytes, alone.end()), Bytes(63 - pairBytes, 0));
    }
}

TEST_F(RegisterWriteHID, WordWithPecAtFiftyThreeEndsAtSixtyTwo) {
    batching();
    batchControlBytes(26);
    ASSERT_EQ(write(false, ReadWriteWordWithPEC), Bundle);
    EXPECT_TRUE(usb->calls().empty());
    const Bytes frame = flushed();
    ASSERT_EQ(frame.size(), 64u);
    EXPECT_EQ(frame[0], 31);
    EXPECT_EQ(frame[61], 16);  // the PEC pair carries the STOP
}

TEST_F(RegisterWriteHID, CommandArgument0x126FlushesTheBatchAfterItsOwnPairs) {
    batching();
    ASSERT_EQ(write(false, ReadWriteByte), Bundle);
    ASSERT_EQ(write(false, ReadWriteWord, false, 0x126, 0x0302), Successful);
    ASSERT_EQ(usb->count(Kind::Write), 1u);
    // Command byte 0x26 on the bus; each write keeps its own STOP.
    EXPECT_EQ(lastScript(),
              script({A, C, {16, 0x01}, A, {0, 0x26}, W(0x02), W(0x03)}, true, false));
    EXPECT_EQ(flushed(), Bytes{});  // the batch is empty afterwards

    // A refused kind still flushes; an empty batch sends nothing.
    ASSERT_EQ(write(false, ReadWriteByte), Bundle);
    usb->autoSuccess = false;
    EXPECT_EQ(write(false, ReceiveByte, false, 0x126), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 2u);
    EXPECT_EQ(write(false, UnknownProtocol, false, 0x126), Successful);
    EXPECT_EQ(usb->count(Kind::Write), 2u);
}

TEST_F(RegisterWriteHID, CommandArgument0x126OutsideBundleModeSendsOneFrame) {
    ASSERT_EQ(write(false, ReadWriteByte, false, 0x126), Successful);
    EXPECT_EQ(usb->count(Kind::Write), 1u);
    EXPECT_EQ(lastScript(), script({A, {0, 0x26}, W(0x01)}, true, false));
}

TEST_F(RegisterWriteHID, FailedFlushBeforeAWriteIsReportedAndTheWriteStartsAFreshBatch) {
    batching();
    batchControlBytes(29);
    usb->autoSuccess = false;
    EXPECT_EQ(write(false, ReadWriteWord), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 1u);
    usb->autoSuccess = true;
    EXPECT_EQ(write(false, ReadWriteWord), Bundle);
    // The failed flush's write opened the new batch; the next one joined it.
    const Bytes word = script({A, C, W(0x01), W(0x42)}, true, false);
    Bytes both = word;
    both.insert(both.end(), word.begin() + 1, word.end());
    both[0] = 8;
    both.resize(64, 0);
    EXPECT_EQ(flushed(), both);
}

}  // namespace
}  // namespace Korvane::Ravlon
