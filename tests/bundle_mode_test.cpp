// Bundle mode: the batch frame in the bundle buffer, the result queues and
// their extraction into the caller's array, placeholders, the mode switch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "support/BundleInvariants.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using Access = RavlonTestAccess;
using testing::Bytes;
using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Slots = std::vector<std::uint32_t>;

// Fixture for the batch frame and its result queues. SetUp opens the fake HID adapter and starts a
// batch, and the helpers queue reads that all share one array and one running index. A batched
// read answers Bundle when it was just queued and Successful when the full frame had to be flushed
// first. The frame starts with a pair count in byte 0, pairs of control and data bytes follow from
// byte 1, so an empty batch has its next free position at 1.
struct BundleMode : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    Slots data = Slots(64, 0);
    // Index of the next slot to fill. The library advances it by one for each entry it delivers
    // and does not reset it between batches, so results of successive batches line up one after
    // another.
    std::int32_t next = 0;

    void SetUp() override {
        ASSERT_EQ(server.OpenPort(), Successful);
        // setBundle returns the mode that was in force before the call, so false here means bundle
        // mode was off, not that the switch failed.
        ASSERT_FALSE(server.setBundle(true));
        // Forgets the calls made while opening, so that framesSent counts just the frames a test
        // causes.
        usb->clearCalls();
    }
    Status readByte(std::uint16_t command = 0x20) {
        return server.buildReadHID_Bundle(ReadWriteByte, command, 0xB0, data, next);
    }
    Status readBlock(std::int32_t bytes, std::uint16_t command = 0x99) {
        return server.buildReadBlockHID_Bundle(command, 0xB0, bytes, data, next);
    }
    // Ends the batch: sends what is still in the frame, delivers the queued entries and returns
    // the flush status. The status starts as Timeout so that a call which never stored one would
    // not pass for Successful, and the EXPECT_TRUE checks that bundle mode was still on.
    Status end() {
        Status last = Timeout;
        EXPECT_TRUE(server.setBundle(false, data, next, last));
        return last;
    }
    std::size_t framesSent() const { return usb->count(Kind::Write); }
    // The slots filled so far, counted from the start of the array. Needs next between 0 and 64,
    // so it does not suit a test that starts from a negative index.
    Slots delivered() const { return Slots(data.begin(), data.begin() + next); }
    // A reference to the live buffer: it changes with the next call to the server, so a test that
    // compares before and after must take a copy.
    const std::array<std::uint8_t, 64>& buffer() { return Access::outBuffer(server); }
};

// The return value is the previous mode, so a refused switch and a successful first switch both
// answer false. Only getBundle tells them apart, which is why each refusal is followed by a call
// to it.
TEST_F(BundleMode, SwitchesOnOnlyOverTheHidAdapter) {
    Ravlon unopened{usb};
    EXPECT_FALSE(unopened.setBundle(true));
    EXPECT_FALSE(unopened.getBundle());

    auto legacyUsb = std::make_shared<FakeUsbIo>();
    legacyUsb->hidPresent = false;
    legacyUsb->legacyPresent = true;
    Ravlon legacy{legacyUsb};
    legacy.oldDongle = true;
    ASSERT_EQ(legacy.OpenPort(), Successful);
    Status last = Timeout;
    // The refusal over the legacy adapter is not reported through the status either: it becomes
    // Successful because there was no batch to lose.
    EXPECT_FALSE(legacy.setBundle(true, last));
    EXPECT_EQ(last, Successful);
    EXPECT_FALSE(legacy.getBundle());

    EXPECT_TRUE(server.getBundle());
    EXPECT_TRUE(server.setBundle(true));  // already on
    EXPECT_TRUE(server.getBundle());
    EXPECT_TRUE(server.setBundle(false));
    EXPECT_FALSE(server.setBundle(false));
}

TEST_F(BundleMode, SwitchingOnClearsTheLastUnbatchedFrame) {
    ASSERT_TRUE(server.setBundle(false));
    ASSERT_EQ(server.buildWriteHID(ReadWriteWord, 0x21, 0xB0, 0x1234, false), Successful);
    // An unbatched write builds its frame in the same buffer and leaves it there. Were it not
    // cleared, its pair count and bytes would be taken as the start of the new batch.
    ASSERT_NE(buffer()[0], 0);
    server.setBundle(true);
    EXPECT_EQ(buffer(), (std::array<std::uint8_t, 64>{}));
    EXPECT_TRUE(testing::bundleInvariantsHold(server));
}

TEST_F(BundleMode, SwitchingOffAnEmptyBatchSendsNothing) {
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(framesSent(), 0u);
}

// A byte read takes 4 pairs, which is 8 bytes. Seven of them make 28 pairs and move the next free
// position from 1 to 57. An eighth would end at 65, past the 64-byte buffer, so the first seven
// are sent and delivered before it is queued.
TEST_F(BundleMode, SevenByteReadsFillAFrameAndTheEighthFlushesThem) {
    usb->readBytes = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(buffer()[0], 28);
    EXPECT_EQ(Access::outBufPos(server), 57);
    EXPECT_EQ(framesSent(), 0u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    // Successful speaks of the flushed frame. The eighth read itself is still waiting, alone in a
    // new frame of 4 pairs, and its value comes with the next flush.
    ASSERT_EQ(readByte(), Successful);
    EXPECT_EQ(delivered(), (Slots{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(buffer()[0], 4);
    EXPECT_EQ(Access::outBufPos(server), 9);
    EXPECT_EQ(Access::queuedEntries(server), 1u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Capacities follow from the pairs per read and the position where the next read would start. Word
// reads take 10 bytes, so six end at 61 and a seventh would not fit; extended reads take 12 and
// stop at five. Block reads flush by their start position instead: two-byte ones start at 1, 13,
// 25 and 37, and the next start, 49, is past 48, so four fit.
TEST_F(BundleMode, EachKindFillsOneFrameToItsCapacity) {
    struct Capacity {
        const char* name;
        std::function<Status(BundleMode&)> queue;
        std::size_t perFrame;
    };
    const Capacity cases[] = {
        {"byte", [](BundleMode& t) { return t.readByte(); }, 7},
        {"word",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(ReadWriteWord, 1, 0xB0, t.data, t.next);
         },
         6},
        {"extended",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(ReadWriteExtended, 1, 0xB0, t.data, t.next);
         },
         5},
        {"block1", [](BundleMode& t) { return t.readBlock(1); }, 5},
        {"block2", [](BundleMode& t) { return t.readBlock(2); }, 4},
        {"block4", [](BundleMode& t) { return t.readBlock(4); }, 3},
    };
    for (const Capacity& c : cases) {
        SCOPED_TRACE(c.name);
        next = 0;
        usb->clearCalls();
        for (std::size_t i = 0; i < c.perFrame; ++i) ASSERT_EQ(c.queue(*this), Bundle);
        EXPECT_EQ(framesSent(), 0u);
        ASSERT_EQ(c.queue(*this), Successful);
        EXPECT_EQ(framesSent(), 1u);
        EXPECT_EQ(next, static_cast<std::int32_t>(c.perFrame));
        EXPECT_TRUE(testing::bundleInvariantsHold(server));
        // Sends the one read left over from the overflow, so that the next kind begins with an
        // empty frame and empty queues.
        ASSERT_EQ(server.flushOutputBuf_Bundle(data, next), Successful);
    }
}

// The queued position is the index of a read's first data slot in the frame, where the adapter's
// answer puts the low byte. The word read starts at 1 and has three pairs before its first read
// pair at 7 and 8, hence 8. The extended read starts at 11 and has one more command pair, the
// 0xFE, hence 20.
TEST_F(BundleMode, WordAndExtendedReadsQueueTheirPositionsAndDeliverTheirWords) {
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteWord, 0x8B, 0xB0, data, next), Bundle);
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteExtended, 0x10, 0xB2, data, next), Bundle);
    EXPECT_EQ(Bytes(buffer().begin(), buffer().begin() + 24),
              (Bytes{11, 8, 0xB0, 0, 0x8B, 8, 0xB1, 9, 0, 17, 0,  //
                     8, 0xB2, 0, 0xFE, 0, 0x10, 8, 0xB3, 9, 0, 17, 0, 0}));
    EXPECT_EQ(Access::pending(server)[0].position, 8);
    EXPECT_EQ(Access::pending(server)[1].position, 20);
    EXPECT_EQ(Access::pending(server)[1].kind, ReadWriteExtended);

    // Least significant byte first: 0x34 then 0x12 gives 0x1234.
    usb->readBytes = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x1234, 0x5678}));
    EXPECT_EQ(framesSent(), 1u);
}

// Eight pairs: address, command, read address, one read for the count and four for the data. The
// count lands in byte 8, so the queued position is 10, the slot after it; pointing at 8 would
// deliver the count as the lowest byte.
TEST_F(BundleMode, FourByteBlockReadWritesEightPairsAndDeliversFourBytes) {
    ASSERT_EQ(readBlock(4, 0x9A), Bundle);
    EXPECT_EQ(Bytes(buffer().begin(), buffer().begin() + 18),
              (Bytes{8, 8, 0xB0, 0, 0x9A, 8, 0xB1, 9, 0, 9, 0, 9, 0, 9, 0, 17, 0, 0}));
    EXPECT_EQ(Access::outBufPos(server), 17);
    EXPECT_EQ(Access::pending(server)[0].position, 10);
    EXPECT_EQ(Access::pending(server)[0].kind, ReadWriteBlock4);

    usb->readBytes = {0x04, 0x11, 0x22, 0x33, 0x44};  // count byte first, not delivered
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x44332211}));
}

// Mixing lengths shows that each position builds on the size of the reads before it. The reads
// take 5, 6 and 8 pairs and start at 1, 11 and 23; the first data slot lies 9 bytes after each
// start, which gives 10, 20 and 32.
TEST_F(BundleMode, BlockReadsOfEachLengthQueueTheirFirstDataSlotAndDeliverTheirBytes) {
    ASSERT_EQ(readBlock(1, 0x91), Bundle);
    ASSERT_EQ(readBlock(2, 0x92), Bundle);
    ASSERT_EQ(readBlock(4, 0x94), Bundle);
    EXPECT_EQ(Bytes(buffer().begin(), buffer().begin() + 40),
              (Bytes{19,                                                   //
                     8, 0xB0, 0, 0x91, 8, 0xB1, 9, 0, 17, 0,               // block of 1
                     8, 0xB0, 0, 0x92, 8, 0xB1, 9, 0, 9, 0, 17, 0,         // block of 2
                     8, 0xB0, 0, 0x94, 8, 0xB1, 9, 0, 9, 0, 9, 0, 9, 0,    // block of 4
                     17, 0, 0}));
    EXPECT_EQ(Access::outBufPos(server), 39);
    ASSERT_EQ(Access::queuedEntries(server), 3u);
    const std::int32_t positions[] = {10, 20, 32};
    const BusProtocol kinds[] = {ReadWriteBlock1, ReadWriteBlock2, ReadWriteBlock4};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Access::pending(server)[i].position, positions[i]);
        EXPECT_EQ(Access::pending(server)[i].kind, kinds[i]);
    }

    // Each read's count byte comes first and is not delivered.
    usb->readBytes = {1, 0xA1, 2, 0xB1, 0xB2, 4, 0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xB2B1, 0xC4C3C2C1}));
}

// The limit is on the start position and is the same for each length. The longest block read takes
// 16 bytes: from 47 it ends at 63 and fits, from the next possible start, 49, it would end at 65.
TEST_F(BundleMode, BlockReadsFlushPastFortyEightWhateverTheirLength) {
    // 23 one-pair writes: next free byte 47, so a one-byte block read still fits...
    for (int i = 0; i < 23; ++i) ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    ASSERT_EQ(readBlock(1), Bundle);
    EXPECT_EQ(Access::outBufPos(server), 57);
    EXPECT_EQ(framesSent(), 0u);
    // ...but at 57 even a one-byte read (5 pairs, which would fit) flushes first.
    ASSERT_EQ(readBlock(1), Successful);
    EXPECT_EQ(framesSent(), 1u);
    // The flushed frame is gone and the second read stands alone: 5 pairs from position 1 end at
    // 11.
    EXPECT_EQ(Access::outBufPos(server), 11);
}

// A write queues no result entry of its own, so without the placeholder the later values would
// move up one slot. The placeholder adds no pairs to the frame: four reads of 4 pairs and a write
// of 3 make the 19 in the header.
TEST_F(BundleMode, PlaceholderKeepsTheSlotOfAWriteInTheMiddleOfReads) {
    usb->readBytes = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, 0xB0, 0x55, false), Bundle);
    server.PushPlaceholder();
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(buffer()[0], 19);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    ASSERT_TRUE(server.setBundle(false, data, next));
    EXPECT_EQ(framesSent(), 1u);
    EXPECT_EQ(next, 5);
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xA2, 0, 0xA3, 0xA4}));
}

// A placeholder needs no answer from the adapter, so ending a batch that holds nothing else fills
// its slot with 0 and sends no frame.
TEST_F(BundleMode, PlaceholderInAnEmptyBatchIsDeliveredByTheCallThatEndsIt) {
    server.PushPlaceholder();
    data[0] = 0;
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(framesSent(), 0u);
    EXPECT_EQ(Access::queuedEntries(server), 0u);

    // The usual case: a write that ended its own batch, then its placeholder.
    server.setBundle(true);
    usb->readBytes = {0x61};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x126, 0xB0, 1, false), Successful);
    server.PushPlaceholder();
    EXPECT_EQ(end(), Successful);
    // The first 0 is from the earlier batch, since next carried on from 1. The frame went out with
    // the 0x126 write, so ending the batch delivers the kept byte and the placeholder without a
    // second frame.
    EXPECT_EQ(delivered(), (Slots{0, 0x61, 0}));
    EXPECT_EQ(framesSent(), 1u);
}

// Once a frame is sent, the buffer is reused, so the values of its reads must be taken out of the
// answer at that moment and kept with their entries. Otherwise a late extraction would read
// positions that now belong to another frame. Three reads in three different frames check this.
TEST_F(BundleMode, ReadsSentWithoutAnArrayDeliverTheirOwnBytesAtTheNextExtraction) {
    // A write to 0x126 sends the read's frame; the read's byte is kept.
    usb->readBytes = {0xA1};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x126, 0xB0, 1, false), Successful);
    EXPECT_EQ(Access::queuedEntries(server), 1u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    // A write that does not fit sends the next read's frame.
    usb->readBytes = {0xB2};
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteWord, 1, 0xB0, data, next), Bundle);
    for (int i = 0; i < 13; ++i) ASSERT_EQ(server.buildWriteHID(SendByte, 2, 0xB0, 0, false), Bundle);
    // Successful refers to the frame that had to go first. This write itself stays queued and
    // leaves with the third frame, next to the last read.
    ASSERT_EQ(server.buildWriteHID(PagePlusWriteWord, 3, 0xB0, 0, false), Successful);
    EXPECT_EQ(framesSent(), 2u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    // This read's frame is the one the extraction sends.
    usb->readBytes = {0xD4};
    ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(framesSent(), 3u);
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xB2, 0xD4}));
}

// Switching off without an array sends the frame but has nowhere to put the results, so the
// resolved entries stay queued across the mode switch. The next extraction that gets an array
// delivers them ahead of newer ones, which keeps queue order.
TEST_F(BundleMode, ReadsLeftBySetBundleWithoutAnArrayComeFirstInTheNextBatch) {
    usb->readBytes = {0x11};
    ASSERT_EQ(readByte(), Bundle);
    server.PushPlaceholder();
    Status last = Timeout;
    ASSERT_TRUE(server.setBundle(false, last));
    EXPECT_EQ(last, Successful);
    EXPECT_EQ(framesSent(), 1u);

    // Resolved entries alone: delivered without sending anything.
    server.setBundle(true);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x11, 0}));
    EXPECT_EQ(framesSent(), 1u);

    server.setBundle(true);
    usb->readBytes = {0x22};
    ASSERT_EQ(readByte(), Bundle);
    server.setBundle(false);
    server.setBundle(true);
    usb->readBytes = {0x33};
    ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x11, 0, 0x22, 0x33}));
}

// The caller relies on one slot per queued entry to match values to requests, so next moves by 3
// even though the flush timed out. The values mean nothing then; the returned status is what tells
// the caller. The batch is emptied, not kept for another try.
TEST_F(BundleMode, FailedFlushStillDeliversOneSlotPerEntryAndEmptiesTheBatch) {
    usb->autoAnswer = false;
    for (int i = 0; i < 128; ++i) usb->scriptHidAnswer({0x02});  // busy, never answered
    ASSERT_EQ(readByte(), Bundle);
    server.PushPlaceholder();
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteWord, 1, 0xB0, data, next), Bundle);
    data.assign(data.size(), 0);
    data[0] = 0x77;  // overwritten by what the answer buffer holds
    EXPECT_EQ(end(), Timeout);
    EXPECT_EQ(next, 3);
    // The busy answer copied into the buffer: header 0x02, zero data slots.
    EXPECT_EQ(delivered(), (Slots{0, 0, 0}));
    EXPECT_EQ(Access::outBufPos(server), 1);
    EXPECT_EQ(Access::queuedEntries(server), 0u);
}

// Here Failed reports the flush of the seven earlier reads, not a refusal of the eighth: their
// slots are used up and the new read is queued at the start of a fresh frame. A caller that
// repeats the read after this Failed would queue it twice.
TEST_F(BundleMode, FailedFlushInsideABatchedReadIsReportedAndTheReadStartsAFreshBatch) {
    for (int i = 0; i < 7; ++i) ASSERT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    usb->autoSuccess = false;
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(Access::status(server), Failed);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(Access::outBufPos(server), 9);
    EXPECT_EQ(Access::queuedEntries(server), 1u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));
}

// An entry whose index falls outside the span is dropped, but still counts: next advances and the
// call answers Failed. The sentinel values around the two-element span would show a write on
// either side.
TEST_F(BundleMode, SlotsOutsideTheCallersArrayAreNeverWritten) {
    Slots backing(8, 0xEEEE);
    const std::span<std::uint32_t> two(backing.data() + 2, 2);
    usb->readBytes = {1, 2, 3};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    Status last = Successful;
    server.setBundle(false, two, next, last);
    EXPECT_EQ(last, Failed);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(backing, (Slots{0xEEEE, 0xEEEE, 1, 2, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(Access::queuedEntries(server), 0u);

    server.setBundle(true);
    // The first entry falls on index -1 and is dropped, the second on 0, so 5 lands in backing[2].
    // backing[3] keeps the 2 from the batch before.
    next = -1;
    usb->readBytes = {4, 5};
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    EXPECT_EQ(server.flushOutputBuf_Bundle(two, next), Failed);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(backing, (Slots{0xEEEE, 0xEEEE, 5, 2, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
}

// A refusal must come before anything is appended or flushed. Half a read left in the frame, or an
// entry without its pairs, would shift the results of the rest of the batch.
TEST_F(BundleMode, BatchedReadsOutsideTheirServedRangeAreRefusedAndAppendNothing) {
    ASSERT_EQ(readByte(), Bundle);
    // auto drops the reference that buffer() returns, so this is a copy and not a second view of
    // the live buffer.
    const auto before = buffer();
    struct Refusal {
        const char* name;
        std::function<Status(BundleMode&)> call;
    };
    const Refusal refusals[] = {
        {"block read of 0", [](BundleMode& t) { return t.readBlock(0); }},
        {"block read of 3", [](BundleMode& t) { return t.readBlock(3); }},
        {"block read of 5", [](BundleMode& t) { return t.readBlock(5); }},
        {"block read of -1", [](BundleMode& t) { return t.readBlock(-1); }},
        {"block read of -200", [](BundleMode& t) { return t.readBlock(-200); }},
        {"SendByte",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(SendByte, 1, 0xB0, t.data, t.next);
         }},
        {"ReadWriteBlock",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(ReadWriteBlock, 1, 0xB0, t.data, t.next);
         }},
        {"ReadWriteByteWithPEC",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(ReadWriteByteWithPEC, 1, 0xB0, t.data, t.next);
         }},
        {"ReceiveByte",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(ReceiveByte, 1, 0xB0, t.data, t.next);
         }},
        {"value 99",
         [](BundleMode& t) {
             return t.server.buildReadHID_Bundle(static_cast<BusProtocol>(99), 1, 0xB0, t.data,
                                                 t.next);
         }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(*this), Failed);
        EXPECT_EQ(Access::status(server), Failed);
        EXPECT_EQ(buffer(), before);
        EXPECT_EQ(Access::queuedEntries(server), 1u);
        EXPECT_TRUE(testing::bundleInvariantsHold(server));
    }
    EXPECT_EQ(server.get_DataBundle(SendByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(server.get_BlockBundle(1, 0xB0, 3, data, next), Failed);
    EXPECT_EQ(framesSent(), 0u);
}

// Outside bundle mode no later flush would send the pairs, so the builders refuse instead of
// leaving them in the buffer.
TEST_F(BundleMode, BatchedReadsAreRefusedOutsideBundleModeAndOverTheLegacyAdapter) {
    server.setBundle(false);
    EXPECT_EQ(readByte(), Failed);
    EXPECT_EQ(readBlock(2), Failed);
    EXPECT_EQ(Access::outBufPos(server), 1);
    EXPECT_EQ(Access::queuedEntries(server), 0u);

    // Bundle mode left on while the adapter was reopened as the legacy one.
    server.setBundle(true);
    // Sets the flag directly, because setBundle(true) would refuse to switch on over the legacy
    // adapter. The reads therefore have to check the adapter as well as the mode.
    Access::usbHid(server) = false;
    EXPECT_EQ(readByte(), Failed);
    EXPECT_EQ(Access::outBufPos(server), 1);
    EXPECT_EQ(Access::queuedEntries(server), 0u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));
}

// A builder answers NoUSB to its caller and leaves the stored status alone, while the guarded form
// answers Failed and stores NoUSB. Presetting Timeout makes it visible that the builders did not
// touch the status.
TEST_F(BundleMode, MissingReadHandleAnswersNoUsbAndKeepsTheStatus) {
    Access::readHandle(server) = 0;
    Access::status(server) = Timeout;
    EXPECT_EQ(readByte(), NoUSB);
    EXPECT_EQ(readBlock(1), NoUSB);
    EXPECT_EQ(Access::status(server), Timeout);

    // The guarded forms do not open a never-opened handle; they store NoUSB.
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(Access::status(server), NoUSB);
    EXPECT_EQ(server.get_BlockBundle(1, 0xB0, 1, data, next), Failed);
    EXPECT_EQ(Access::queuedEntries(server), 0u);
}

TEST_F(BundleMode, GuardedReadsReportBundleOrSuccessfulAsTheirBuildersDo) {
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    // A guarded block read answers Successful even when its read was just queued; the stored
    // status still says Bundle. The guarded data read returns Bundle itself.
    EXPECT_EQ(server.get_BlockBundle(1, 0x1234B0, 2, data, next), Successful);
    EXPECT_EQ(Access::status(server), Bundle);
    EXPECT_EQ(buffer()[10], 0xB0);  // slave address cut to 16 bits, then to its low byte
    // The first two reads take 4 and 6 pairs, so the position is 21; five more byte reads bring it
    // to 61. The next one does not fit and flushes, which delivers the seven queued before it.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Successful);
    EXPECT_EQ(next, 7);

    // A closed read handle: the guarded read opens the adapter first.
    Access::readHandle(server) = -1;
    usb->clearCalls();
    EXPECT_EQ(server.get_DataBundle(ReadWriteWord, 1, 0xB0, data, next), Bundle);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

// Clearing drops the result entries, placeholder included, which makes the count 4 for three
// reads. The pairs stay in the frame, so ending the batch still sends them, but nothing is
// delivered and next stays 0.
TEST_F(BundleMode, ClearQueuesTracesTheCountsAndKeepsTheBuffer) {
    std::ostringstream trace;
    setTraceStream(&trace);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(readByte(), Bundle);
    server.PushPlaceholder();
    const auto before = buffer();
    server.clearQueues();
    // The stream is a local of this test, so tracing must be detached before it goes out of scope.
    setTraceStream(nullptr);
    EXPECT_EQ(trace.str(), "index_queue count = 4\nprot_queue count = 4\n");
    EXPECT_EQ(Access::queuedEntries(server), 0u);
    EXPECT_EQ(buffer(), before);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(framesSent(), 1u);
}

}  // namespace
}  // namespace Korvane::Ravlon
