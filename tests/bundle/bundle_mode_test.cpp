// Bundle mode: the batch frame as the adapter receives it at the flush, the
// queued reads and their extraction into the caller's array, placeholders,
// the mode switch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "ravlon/Ravlon.h"
#include "support/BatchFrames.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::Bytes;
using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Slots = std::vector<std::uint32_t>;

struct BundleMode : testing::OpenedServer {
    Slots data = Slots(64, 0);
    std::int32_t next = 0;

    void SetUp() override {
        OpenedServer::SetUp();
        ASSERT_FALSE(server.setBundle(true));
        usb->clearCalls();
    }
    Status readByte(std::uint16_t command = 0x20) {
        return server.buildReadHID_Bundle(ReadWriteByte, command, 0xB0, data, next);
    }
    Status readBlock(std::int32_t bytes, std::uint16_t command = 0x99) {
        return server.buildReadBlockHID_Bundle(command, 0xB0, bytes, data, next);
    }
    Status end() {
        Status last = Timeout;
        EXPECT_TRUE(server.setBundle(false, data, next, last));
        return last;
    }
    std::size_t framesSent() const { return usb->count(Kind::Write); }
    Slots delivered() const { return Slots(data.begin(), data.begin() + next); }
    // Frame k (from 0) the adapter received, sequence bits cleared.
    Bytes frame(std::size_t k) const {
        const auto frames = usb->framesWritten();
        EXPECT_LT(k, frames.size());
        return k < frames.size() ? testing::withoutSequence(frames[k]) : Bytes{};
    }
    Bytes lastFrame() const { return frame(framesSent() - 1); }
    // Every frame received so far is well formed.
    ::testing::AssertionResult framesWellFormed() const {
        const auto frames = usb->framesWritten();
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::string fault = testing::frameFault(frames[k]);
            if (!fault.empty())
                return ::testing::AssertionFailure() << "frame " << k << ": " << fault;
        }
        return ::testing::AssertionSuccess();
    }
    // Checks that the batch holds nothing: a one byte read of `command` added
    // to it (bundle mode switched on first if it is off) goes alone in its
    // frame (four pairs) and delivers its byte into slot 0, and only that.
    void expectNothingLeftInTheBatch(std::uint8_t command = 0x5C) {
        usb->autoAnswer = true;
        usb->autoSuccess = true;
        usb->readBytes = {0xE7};
        const std::size_t before = framesSent();
        Status last = Timeout;
        EXPECT_EQ(testing::probeBatch(server, command, data, last), 1);
        EXPECT_EQ(last, Successful);
        ASSERT_EQ(framesSent(), before + 1);
        EXPECT_EQ(lastFrame(),
                  testing::frameOf({{0x08, 0xB0}, {0x00, command}, {0x08, 0xB1}, {0x11, 0x00}}));
        EXPECT_EQ(data[0], 0xE7u);
    }
};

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
    ASSERT_EQ(testing::pairCount(lastFrame()), 4u);
    server.setBundle(true);
    // A one-pair batch: nothing of the word write's four pairs is left.
    ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    const Bytes sent = lastFrame();
    EXPECT_EQ(testing::pairCount(sent), 1u);
    EXPECT_EQ(sent[2], 0x10);
    EXPECT_EQ(testing::frameFault(sent), "");
}

// A flush outside bundle mode has nothing to send: the frame of the last
// unbatched write (register, block or SMBALERT_MASK write) went out already
// and must not reach the device a second time.
TEST_F(BundleMode, FlushOutsideBundleModeNeverRepeatsTheLastUnbatchedWrite) {
    ASSERT_TRUE(server.setBundle(false));
    const std::array<std::uint8_t, 2> block{0x12, 0x34};
    const std::uint16_t mask = 0x0F;
    const std::vector<std::function<Status()>> writes = {
        [&] { return server.put_Data(ReadWriteByte, 0x21, 0xB0, 0x42, false, 0); },
        [&] { return server.buildWriteHID(ReadWriteWord, 0x21, 0xB0, 0x1234, false); },
        [&] { return server.buildWriteBlockHID(0x30, 0xB0, 2, block, false); },
        [&] { return server.WRITE_SMBALERT_MASK(0xB0, 0x7A, mask); },
    };
    for (std::size_t w = 0; w < writes.size(); ++w) {
        SCOPED_TRACE(w);
        usb->clearCalls();
        ASSERT_EQ(writes[w](), Successful);
        ASSERT_EQ(framesSent(), 1u);
        EXPECT_EQ(server.flushOutputBuf(), Successful);
        EXPECT_EQ(server.flushOutputBuf_Bundle(data, next), Successful);
        EXPECT_EQ(framesSent(), 1u);
        EXPECT_EQ(next, 0);
    }
}

TEST_F(BundleMode, SwitchingOffAnEmptyBatchSendsNothing) {
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(framesSent(), 0u);
}

TEST_F(BundleMode, SevenByteReadsFillAFrameAndTheEighthFlushesThem) {
    usb->readBytes = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(framesSent(), 0u);

    // The eighth sends the seven, 28 pairs (bytes 1..56), and starts a batch
    // of its own four pairs.
    ASSERT_EQ(readByte(), Successful);
    EXPECT_EQ(delivered(), (Slots{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(testing::pairCount(frame(0)), 28u);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(framesSent(), 2u);
    EXPECT_EQ(frame(1), testing::frameOf({{0x08, 0xB0}, {0x00, 0x20}, {0x08, 0xB1}, {0x11, 0}}));
    EXPECT_TRUE(framesWellFormed());
}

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
        ASSERT_EQ(server.flushOutputBuf_Bundle(data, next), Successful);
        EXPECT_EQ(next, static_cast<std::int32_t>(c.perFrame + 1));
        ASSERT_EQ(framesSent(), 2u);
        EXPECT_EQ(testing::pairCount(frame(1)), testing::pairCount(frame(0)) / c.perFrame);
        EXPECT_TRUE(framesWellFormed());
    }
}

TEST_F(BundleMode, WordAndExtendedReadsQueueTheirPositionsAndDeliverTheirWords) {
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteWord, 0x8B, 0xB0, data, next), Bundle);
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteExtended, 0x10, 0xB2, data, next), Bundle);

    // The answer's read slots (bytes 8, 10, 20, 22) carry the words; each read
    // takes its own two.
    usb->readBytes = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x1234, 0x5678}));
    ASSERT_EQ(framesSent(), 1u);
    Bytes expected(64, 0);
    const Bytes head{11, 8,    0xB0, 0,    0x8B, 8,    0xB1, 9,    0, 17, 0,  //
                     8,  0xB2, 0,    0xFE, 0,    0x10, 8,    0xB3, 9, 0,  17, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(frame(0), expected);
}

TEST_F(BundleMode, FourByteBlockReadWritesEightPairsAndDeliversFourBytes) {
    ASSERT_EQ(readBlock(4, 0x9A), Bundle);

    usb->readBytes = {0x04, 0x11, 0x22, 0x33, 0x44};  // count byte first, not delivered
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0x44332211}));
    ASSERT_EQ(framesSent(), 1u);
    Bytes expected(64, 0);
    const Bytes head{8, 8, 0xB0, 0, 0x9A, 8, 0xB1, 9, 0, 9, 0, 9, 0, 9, 0, 17, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(frame(0), expected);
}

TEST_F(BundleMode, BlockReadsOfEachLengthQueueTheirFirstDataSlotAndDeliverTheirBytes) {
    ASSERT_EQ(readBlock(1, 0x91), Bundle);
    ASSERT_EQ(readBlock(2, 0x92), Bundle);
    ASSERT_EQ(readBlock(4, 0x94), Bundle);

    // Each read's count byte comes first and is not delivered; each delivers
    // from its first data slot (bytes 10, 20, 32) as many bytes as its length.
    usb->readBytes = {1, 0xA1, 2, 0xB1, 0xB2, 4, 0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xB2B1, 0xC4C3C2C1}));
    ASSERT_EQ(framesSent(), 1u);
    Bytes expected(64, 0);
    const Bytes head{19,                                                    //
                     8,  0xB0, 0, 0x91, 8, 0xB1, 9, 0, 17, 0,               // block of 1
                     8,  0xB0, 0, 0x92, 8, 0xB1, 9, 0, 9,  0, 17, 0,        // block of 2
                     8,  0xB0, 0, 0x94, 8, 0xB1, 9, 0, 9,  0, 9,  0, 9, 0,  // block of 4
                     17, 0};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(frame(0), expected);
}

TEST_F(BundleMode, BlockReadsFlushPastFortyEightWhateverTheirLength) {
    // 23 one-pair writes: next free byte 47, so a one-byte block read still fits...
    for (int i = 0; i < 23; ++i)
        ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    ASSERT_EQ(readBlock(1), Bundle);
    EXPECT_EQ(framesSent(), 0u);
    // ...but at 57 even a one-byte read (5 pairs, which would fit) flushes first.
    ASSERT_EQ(readBlock(1), Successful);
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(testing::pairCount(frame(0)), 28u);  // bytes 1..56
    // The second read starts the next batch alone: five pairs.
    EXPECT_EQ(end(), Successful);
    ASSERT_EQ(framesSent(), 2u);
    EXPECT_EQ(testing::pairCount(frame(1)), 5u);
    EXPECT_TRUE(framesWellFormed());
}

TEST_F(BundleMode, PlaceholderKeepsTheSlotOfAWriteInTheMiddleOfReads) {
    usb->readBytes = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, 0xB0, 0x55, false), Bundle);
    server.PushPlaceholder();
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(readByte(), Bundle);

    ASSERT_TRUE(server.setBundle(false, data, next));
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(testing::pairCount(frame(0)), 19u);  // four reads of 4, a write of 3
    EXPECT_TRUE(framesWellFormed());
    EXPECT_EQ(next, 5);
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xA2, 0, 0xA3, 0xA4}));
}

TEST_F(BundleMode, PlaceholderInAnEmptyBatchIsDeliveredByTheCallThatEndsIt) {
    server.PushPlaceholder();
    data[0] = 0;
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(framesSent(), 0u);

    // The usual case (the placeholder above delivered, it no longer queues:
    // this batch delivers three slots, not four): a write that ended its own batch, then its
    // placeholder.
    server.setBundle(true);
    usb->readBytes = {0x61};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x126, 0xB0, 1, false), Successful);
    server.PushPlaceholder();
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(delivered(), (Slots{0, 0x61, 0}));
    EXPECT_EQ(framesSent(), 1u);
}

TEST_F(BundleMode, ReadsSentWithoutAnArrayDeliverTheirOwnBytesAtTheNextExtraction) {
    // A write to 0x126 sends the read's frame; the read's byte is kept.
    usb->readBytes = {0xA1};
    ASSERT_EQ(readByte(), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x126, 0xB0, 1, false), Successful);
    EXPECT_EQ(framesSent(), 1u);

    // A write that does not fit sends the next read's frame.
    usb->readBytes = {0xB2};
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteWord, 1, 0xB0, data, next), Bundle);
    for (int i = 0; i < 13; ++i)
        ASSERT_EQ(server.buildWriteHID(SendByte, 2, 0xB0, 0, false), Bundle);
    ASSERT_EQ(server.buildWriteHID(PagePlusWriteWord, 3, 0xB0, 0, false), Successful);
    EXPECT_EQ(framesSent(), 2u);

    // This read's frame is the one the extraction sends.
    usb->readBytes = {0xD4};
    ASSERT_EQ(readByte(), Bundle);
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(framesSent(), 3u);
    // Each read kept exactly its own entry, delivered in queue order.
    EXPECT_EQ(delivered(), (Slots{0xA1, 0xB2, 0xD4}));
    EXPECT_TRUE(framesWellFormed());
}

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
    expectNothingLeftInTheBatch();
}

TEST_F(BundleMode, FailedFlushInsideABatchedReadIsReportedAndTheReadStartsAFreshBatch) {
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    usb->autoSuccess = false;
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(next, 7);

    // The read itself went into a fresh batch: it alone (four pairs) goes out
    // next and delivers the eighth slot.
    usb->autoSuccess = true;
    usb->readBytes = {0x88};
    EXPECT_EQ(end(), Successful);
    ASSERT_EQ(framesSent(), 2u);
    EXPECT_EQ(frame(1), testing::frameOf({{0x08, 0xB0}, {0x00, 0x01}, {0x08, 0xB1}, {0x11, 0}}));
    EXPECT_EQ(next, 8);
    EXPECT_EQ(data[7], 0x88u);
}

TEST_F(BundleMode, SlotsOutsideTheCallersArrayAreNeverWritten) {
    Slots backing(8, 0xEEEE);
    const std::span<std::uint32_t> two(backing.data() + 2, 2);
    usb->readBytes = {1, 2, 3};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    Status last = Successful;
    server.setBundle(false, two, next, last);
    EXPECT_EQ(last, Failed);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(backing, (Slots{0xEEEE, 0xEEEE, 1, 2, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));

    // Nothing left queued: the next batch delivers its two reads alone, from
    // its own index.
    server.setBundle(true);
    next = -1;
    usb->readBytes = {4, 5};
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    ASSERT_EQ(server.buildReadHID_Bundle(ReadWriteByte, 1, 0xB0, two, next), Bundle);
    EXPECT_EQ(server.flushOutputBuf_Bundle(two, next), Failed);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(backing, (Slots{0xEEEE, 0xEEEE, 5, 2, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
}

TEST_F(BundleMode, BatchedReadsOutsideTheirServedRangeAreRefusedAndAppendNothing) {
    usb->readBytes = {0x3C};
    ASSERT_EQ(readByte(), Bundle);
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
    }
    EXPECT_EQ(server.get_DataBundle(SendByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(server.get_BlockBundle(1, 0xB0, 3, data, next), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(framesSent(), 0u);

    // Nothing was appended or queued: the batch holds the first read alone.
    EXPECT_EQ(end(), Successful);
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(frame(0), testing::frameOf({{0x08, 0xB0}, {0x00, 0x20}, {0x08, 0xB1}, {0x11, 0}}));
    EXPECT_EQ(delivered(), (Slots{0x3C}));
}

TEST_F(BundleMode, BatchedReadsAreRefusedOutsideBundleModeAndOverTheLegacyAdapter) {
    server.setBundle(false);
    EXPECT_EQ(readByte(), Failed);
    EXPECT_EQ(readBlock(2), Failed);
    expectNothingLeftInTheBatch();

    // Bundle mode left on while the adapter was reopened as the legacy one.
    ASSERT_FALSE(server.setBundle(true));
    usb->hidPresent = false;
    usb->legacyPresent = true;
    server.oldDongle = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_FALSE(server.getHID());
    ASSERT_TRUE(server.getBundle());
    usb->clearCalls();
    EXPECT_EQ(readByte(), Failed);
    EXPECT_EQ(framesSent(), 0u);
    // Back on the HID adapter, the batch holds nothing of that read.
    usb->hidPresent = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_TRUE(server.getHID());
    expectNothingLeftInTheBatch();
}

TEST_F(BundleMode, MissingReadHandleAnswersNoUsb) {
    // A server never opened holds read handle 0.
    Ravlon unopened{usb};
    EXPECT_EQ(unopened.buildReadHID_Bundle(ReadWriteByte, 0x20, 0xB0, data, next), NoUSB);
    EXPECT_EQ(unopened.buildReadBlockHID_Bundle(0x99, 0xB0, 1, data, next), NoUSB);

    // The guarded forms do not open a never-opened handle; they report NoUSB.
    usb->clearCalls();
    EXPECT_EQ(unopened.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Failed);
    EXPECT_EQ(unopened.getLastStatus(), NoUSB);
    EXPECT_EQ(unopened.get_BlockBundle(1, 0xB0, 1, data, next), Failed);
    EXPECT_EQ(unopened.getLastStatus(), NoUSB);
    EXPECT_TRUE(usb->calls().empty());
    EXPECT_EQ(next, 0);

    // A handle forgotten (-1) in bundle mode: the builders answer NoUSB and
    // append nothing.
    (void)server.Reset();
    EXPECT_EQ(readByte(), NoUSB);
    EXPECT_EQ(readBlock(1), NoUSB);
    ASSERT_EQ(server.OpenPort(), Successful);
    expectNothingLeftInTheBatch();
}

TEST_F(BundleMode, GuardedReadsReportBundleOrSuccessfulAsTheirBuildersDo) {
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    EXPECT_EQ(server.get_BlockBundle(1, 0x1234B0, 2, data, next), Successful);
    EXPECT_EQ(server.getLastStatus(), Bundle);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Bundle);
    EXPECT_EQ(server.get_DataBundle(ReadWriteByte, 1, 0xB0, data, next), Successful);
    EXPECT_EQ(next, 7);
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(frame(0)[10], 0xB0);  // slave address cut to 16 bits, then to its low byte

    // A closed read handle: the guarded read opens the adapter first.
    (void)server.Reset();
    usb->clearCalls();
    EXPECT_EQ(server.get_DataBundle(ReadWriteWord, 1, 0xB0, data, next), Bundle);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

TEST_F(BundleMode, ClearQueuesTracesTheCountsAndKeepsTheBuffer) {
    std::ostringstream trace;
    setTraceStream(&trace);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(readByte(), Bundle);
    server.PushPlaceholder();
    server.clearQueues();
    setTraceStream(nullptr);
    EXPECT_EQ(trace.str(), "index_queue count = 4\nprot_queue count = 4\n");
    // The three reads' frame still goes out, and nothing is delivered.
    EXPECT_EQ(end(), Successful);
    EXPECT_EQ(next, 0);
    ASSERT_EQ(framesSent(), 1u);
    EXPECT_EQ(testing::pairCount(frame(0)), 12u);
    EXPECT_TRUE(framesWellFormed());
}

}  // namespace
}  // namespace Korvane::Ravlon
