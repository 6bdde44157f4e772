// Block reads, the block process call and SMBALERT_MASK over the HID adapter:
// the frames they send and what they deliver.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Bytes = std::vector<std::uint8_t>;

// Checks block transfers byte by byte at the level of the frames. A test scripts the device's
// bytes with deviceSends(), calls one builder on the server and compares frames() with a literal
// list. In those lists a frame is a pair count followed by (control, data) pairs: 8 goes with an
// address, 0 with a written byte, 16 with the last written byte, 9 with a byte read and
// acknowledged, 17 with the last byte read. At most 31 pairs fit, which makes 63 bytes, and the
// limit tests rest on that sum.
constexpr std::uint16_t SA = 0xB0;
constexpr std::uint16_t C = 0x99;

struct BlockTransfers : testing::OpenedServer {
    // Replaces the scripted bytes instead of adding to them, so a test can call it again before
    // its next transfer. For a block the first byte is the count and the data follow.
    void deviceSends(const Bytes& bytes) { usb->readBytes.assign(bytes.begin(), bytes.end()); }
    // The frames written, each cut to its header and declared pairs.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (const Bytes& f : usb->framesWritten()) {
            // The low five bits hold the number of pairs, so n is at most 31. With n = 4 the copy
            // keeps 1 + 2 * 4 = 9 bytes and drops what follows the declared pairs.
            const std::size_t n = f[0] & 0x1F;
            Bytes head(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(1 + 2 * n));
            head[0] = static_cast<std::uint8_t>(n);  // drop the sequence bits
            out.push_back(head);
        }
        return out;
    }
};

// A frame of n read pairs, acknowledged except where `lastControl` says.
Bytes readFrame(std::size_t n, std::uint8_t lastControl) {
    // readFrame(3, 17) gives {3, 9, 0, 9, 0, 17, 0}: the count, two acknowledged reads and a last
    // one with the given control. The data half of a read pair is 0.
    Bytes f{static_cast<std::uint8_t>(n)};
    for (std::size_t k = 1; k <= n; ++k) {
        f.push_back(k == n ? lastControl : 9);
        f.push_back(0);
    }
    return f;
}

// With no data to follow, the count byte is itself the last byte read, so its pair carries 17
// instead of 9.
TEST_F(BlockTransfers, BlockReadOfZeroBytesEndsOnTheCountPair) {
    std::int32_t n = 0;
    std::array<std::uint8_t, 4> data{};
    ASSERT_EQ(server.buildReadBlockHID(C, SA, n, data), Successful);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{4, 8, SA, 0, C, 8, SA | 1, 17, 0}}));
}

// On input n is the number of bytes wanted, and it fixes the length of the frame: address,
// command, read address, count and three data bytes make 7 pairs. The count byte 3 itself does not
// land in the array.
TEST_F(BlockTransfers, BlockReadCopiesTheDataSlotsAfterTheCount) {
    deviceSends({3, 0x11, 0x22, 0x33});
    std::int32_t n = 3;
    std::array<std::uint8_t, 3> data{};
    ASSERT_EQ(server.buildReadBlockHID(C, SA, n, data), Successful);
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(frames()[0], (Bytes{7, 8, SA, 0, C, 8, SA | 1, 9, 0, 9, 0, 9, 0, 17, 0}));
}

// Address, command, read address and count take 4 of the 31 pairs, which leaves 27 for data. The
// PEC byte takes one more and lowers the limit to 26.
TEST_F(BlockTransfers, BlockReadLimitsFollowTheFrame) {
    struct Case {
        bool pec;
        std::int32_t bytes;
        Status result;
    };
    for (const Case c :
         {Case{false, 27, Successful}, Case{false, 28, Failed}, Case{true, 26, Successful},
          Case{true, 27, Failed}, Case{false, -1, Failed}}) {
        // Forgets the frames of the case before, so that the count of frames below belongs to this
        // case alone.
        usb->clearCalls();
        std::array<std::uint8_t, 32> data{};
        std::int32_t n = c.bytes;
        const Status s = c.pec ? server.buildReadBlockHIDwithPEC(C, SA, n, data)
                               : server.buildReadBlockHID(C, SA, n, data);
        EXPECT_EQ(s, c.result) << c.pec << " " << c.bytes;
        // A refused length must be caught before any traffic: no frame at all, not a shortened
        // one.
        EXPECT_EQ(usb->framesWritten().size(), c.result == Successful ? 1u : 0u);
        if (c.result == Successful) {
            EXPECT_EQ(frames()[0].size(), 63u);  // 31 pairs
        }
    }
}

// The array has room for 4 bytes and 5 are asked for. The length is checked against the span
// before the transfer, so nothing is sent and the old contents stay.
TEST_F(BlockTransfers, BlockReadRefusesABlockLargerThanTheCallersArray) {
    std::int32_t n = 5;
    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    EXPECT_EQ(server.buildReadBlockHID(C, SA, n, data), Failed);
    EXPECT_TRUE(usb->framesWritten().empty());
    EXPECT_EQ(data[0], 1);
}

// The byte after the data, 0xC7, goes to getRxPec() and not into the array, so the array needs no
// room for it. The frame has 3 + 1 + 4 + 1 = 9 pairs.
TEST_F(BlockTransfers, BlockReadWithPecLeavesThePecByteInRxPec) {
    deviceSends({4, 1, 2, 3, 4, 0xC7});
    std::int32_t n = 4;
    std::array<std::uint8_t, 4> data{};
    ASSERT_EQ(server.buildReadBlockHIDwithPEC(C, SA, n, data), Successful);
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(server.getRxPec(), 0xC7);
    EXPECT_EQ(frames()[0][0], 9);
}

// A read has to deliver its data on return, so it cannot wait in the batch. It overtakes the write
// batched before it: frame 0 is the read, and the write follows as frame 1 at the flush.
TEST_F(BlockTransfers, BlockReadInBundleModeGoesOutAtOnce) {
    server.setBundle(true);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, SA, 5, false), Bundle);
    std::int32_t n = 1;
    std::array<std::uint8_t, 1> data{};
    ASSERT_EQ(server.buildReadBlockHID(C, SA, n, data), Successful);
    EXPECT_EQ(usb->framesWritten().size(), 1u);
    // The batch kept the write alone.
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1], (Bytes{3, 8, SA, 0, 0x21, 16, 5}));
}

// The 16 sits on whatever byte comes last: the second data byte for n = 2, the count byte for n =
// 0. With the group flag set the last byte keeps control 0, which leaves the transfer open for
// more.
TEST_F(BlockTransfers, BlockWriteFramesFromEmptyToFull) {
    const std::array<std::uint8_t, 2> two{0xAA, 0x55};
    std::int32_t n = 2;
    ASSERT_EQ(server.buildWriteBlockHID(C, SA, n, two, false), Successful);
    n = 0;
    ASSERT_EQ(server.buildWriteBlockHID(C, SA, n, two, false), Successful);
    ASSERT_EQ(server.buildWriteBlockHID(C, SA, n, two, true), Successful);
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            {5, 8, SA, 0, C, 0, 2, 0, 0xAA, 16, 0x55},
                            {3, 8, SA, 0, C, 16, 0},
                            {3, 8, SA, 0, C, 0, 0},
                        }));
    EXPECT_EQ(n, 0);
}

// A write needs 3 pairs before the data (address, command, count), so 31 - 3 = 28 bytes fit, or 27
// with a PEC byte. The last case has a legal length of 4 but an array of 3, and is refused for
// that alone.
TEST_F(BlockTransfers, BlockWriteLimitsFollowTheFrameAndTheArray) {
    struct Case {
        bool pec;
        std::int32_t bytes;
        std::size_t arraySize;
        Status result;
    };
    for (const Case c : {Case{false, 28, 32, Successful}, Case{false, 29, 32, Failed},
                         Case{true, 27, 32, Successful}, Case{true, 28, 32, Failed},
                         Case{false, -1, 32, Failed}, Case{false, 4, 3, Failed}}) {
        usb->clearCalls();
        std::array<std::uint8_t, 32> data{};
        std::int32_t n = c.bytes;
        // The storage stays at 32 bytes; only the view handed to the builder shrinks, so the
        // builder sees a caller with a smaller array.
        const auto array = std::span<const std::uint8_t>(data).first(c.arraySize);
        const Status s = c.pec ? server.buildWriteBlockHIDwithPEC(C, SA, n, array, false)
                               : server.buildWriteBlockHID(C, SA, n, array, false);
        EXPECT_EQ(s, c.result) << c.pec << " " << c.bytes;
        EXPECT_EQ(usb->framesWritten().size(), c.result == Successful ? 1u : 0u);
        if (c.result == Successful) {
            EXPECT_EQ(frames()[0].size(), 63u);
        }
    }
}

TEST_F(BlockTransfers, BlockWriteWithPecEndsWithTheCodeOverAddressCommandCountAndData) {
    struct Case {
        std::int32_t option;
        Bytes block;
        bool group;
    };
    for (const Case& c : {Case{1, {0xAA, 0x55}, false}, Case{2, {0xAA, 0x55}, false},
                          Case{1, {}, false}, Case{2, {}, true}, Case{3, {1, 2, 3, 4, 5}, true}}) {
        SCOPED_TRACE(::testing::Message() << "option " << c.option << " bytes " << c.block.size()
                                          << " group " << c.group);
        usb->clearCalls();
        server.setPecOption(c.option);
        auto n = static_cast<std::int32_t>(c.block.size());
        ASSERT_EQ(server.buildWriteBlockHIDwithPEC(C, SA, n, c.block, c.group), Successful);

        // The code covers the address, command and count as well as the data, but none of the
        // control bytes. For an empty block it still covers three bytes.
        Bytes covered{SA, C, static_cast<std::uint8_t>(c.block.size())};
        covered.insert(covered.end(), c.block.begin(), c.block.end());
        // The four extra pairs are address, command, count and PEC: two data bytes give 6 pairs.
        Bytes expected{static_cast<std::uint8_t>(c.block.size() + 4), 8, SA, 0, C, 0,
                       static_cast<std::uint8_t>(c.block.size())};
        for (std::uint8_t b : c.block) expected.insert(expected.end(), {0, b});
        // The PEC byte is now the last one, so the stop control moves from the data to it. The
        // group flag takes the stop away but not the PEC byte.
        expected.push_back(c.group ? 0 : 16);
        // Option 2 alone asks the reference for its other form; options 1 and 3 must give the same
        // code for the same bytes.
        expected.push_back(testing::referencePec(covered, c.option == 2));
        EXPECT_EQ(frames(), (std::vector<Bytes>{expected}));
        EXPECT_EQ(n, static_cast<std::int32_t>(c.block.size()));
    }
}

// Compares a PEC write sent alone with the same write at the end of a batch. The code must come
// out equal, so it may cover just its own transaction and not the bytes batched before it.
TEST_F(BlockTransfers, BatchedBlockWritesFlushAtTheirThresholdAndKeepTheirPec) {
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    std::int32_t n = 4;
    ASSERT_EQ(server.buildWriteBlockHIDwithPEC(C, SA, n, data, false), Successful);
    // The frame sent alone has 8 pairs: address, command, count, 4 data bytes and PEC. That is 17
    // bytes, so index 16 is the PEC byte.
    const std::uint8_t unbatchedPec = frames()[0][16];
    usb->clearCalls();

    server.setBundle(true);
    // 3 + 4 pairs per plain write: the threshold is 50, so the eighth pair run
    // at frame byte 43 still fits and the next one (at 57) flushes first.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(server.buildWriteBlockHID(C, SA, n, data, true), Bundle);
    ASSERT_EQ(server.buildWriteBlockHIDwithPEC(C, SA, n, data, false), Bundle);
    EXPECT_TRUE(usb->framesWritten().empty());

    // The status is the outcome of the flush, not Bundle, although this write itself has only been
    // put into the new batch.
    ASSERT_EQ(server.buildWriteBlockHID(C, SA, n, data, false), Successful);  // flushed first
    ASSERT_EQ(frames().size(), 1u);
    // 21 pairs of the group writes from byte 1, the PEC write's 8 from byte 43.
    const Bytes batch = frames()[0];
    // Three plain writes of 14 bytes fill bytes 1 to 42, and the PEC write adds 16 bytes from 43
    // to 58. Together that is 59 bytes and 21 + 8 = 29 pairs.
    ASSERT_EQ(batch.size(), 59u);
    EXPECT_EQ(batch[0], 29);
    EXPECT_EQ(Bytes(batch.begin() + 43, batch.begin() + 47), (Bytes{8, SA, 0, C}));
    EXPECT_EQ(batch[58], unbatchedPec);
    EXPECT_EQ(batch[57], 16);

    // The write that flushed starts the next batch alone: 7 pairs.
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1].size(), 15u);
    EXPECT_EQ(frames()[1][0], 7);
}

// The call takes two exchanges because the answer's length is not known beforehand. The first
// frame writes the block and reads the count byte, the second reads as many bytes as that count
// says. n and the array serve both ways: 2 bytes out, 3 bytes back.
TEST_F(BlockTransfers, ProcessCallWritesThenReadsTheAnnouncedBytes) {
    deviceSends({3, 0xA1, 0xA2, 0xA3});
    std::int32_t n = 2;
    std::array<std::uint8_t, 8> data{0x01, 0x02};
    ASSERT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Successful);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            {7, 8, SA, 0, C, 0, 2, 0, 1, 0, 2, 8, SA | 1, 9, 0},
                            readFrame(3, 17),
                        }));
}

// Here the PEC byte does land in the array, behind the data, while n counts the data alone and
// getRxPec() stays 0. That differs from the plain block read. The second frame reads 2 + 1 = 3
// bytes and ends with 17 although the group flag is set.
TEST_F(BlockTransfers, ProcessCallWithPecPutsThePecByteAfterTheDataAndAlwaysStops) {
    deviceSends({2, 0xB1, 0xB2, 0x5C});
    std::int32_t n = 1;
    std::array<std::uint8_t, 8> data{0x07};
    ASSERT_EQ(server.buildWriteBlockReadBlockHIDwithPEC(C, SA, n, data, true), Successful);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{0xB1, 0xB2, 0x5C}));
    EXPECT_EQ(frames()[1], readFrame(3, 17));
    EXPECT_EQ(server.getRxPec(), 0);
}

TEST_F(BlockTransfers, GroupProcessCallLeavesTheLastByteAcknowledged) {
    deviceSends({2, 1, 2});
    std::int32_t n = 0;
    std::array<std::uint8_t, 4> data{};
    ASSERT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, true), Successful);
    EXPECT_EQ(frames()[1], readFrame(2, 9));
}

// The first frame ended by acknowledging the count, so the device still expects to send. One more
// byte is read with 17 to end the transfer and is thrown away: 0xFF does not reach the array, and
// data[1] keeps 0x55.
TEST_F(BlockTransfers, ProcessCallOfZeroAnnouncedBytesStillReleasesTheBus) {
    deviceSends({0, 0xFF});
    std::int32_t n = 1;
    std::array<std::uint8_t, 4> data{0x42, 0x55};
    ASSERT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Successful);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1], readFrame(1, 17));
    EXPECT_EQ(data[1], 0x55);
}

// The 40 bytes need two read frames, 31 and 9 pairs long. The first must end on an acknowledged
// read, since a 17 there would end the transfer with 9 bytes still to come.
TEST_F(BlockTransfers, ProcessCallSplitsLongAnswersOverFrames) {
    Bytes device{40};
    for (std::uint8_t i = 0; i < 40; ++i) device.push_back(static_cast<std::uint8_t>(0x80 + i));
    deviceSends(device);
    std::int32_t n = 0;
    std::array<std::uint8_t, 64> data{};
    ASSERT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Successful);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[1], readFrame(31, 9));
    EXPECT_EQ(frames()[2], readFrame(9, 17));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 40), Bytes(device.begin() + 1, device.end()));
}

// The count of 5 arrives when the write has already happened, so the refusal comes in the middle
// of a transaction. One closing read ends it, and n and the array keep the caller's values.
TEST_F(BlockTransfers, ProcessCallRefusesAnAnswerLargerThanTheArrayAndReleasesTheBus) {
    deviceSends({5, 1, 2, 3, 4, 5});
    std::int32_t n = 1;
    std::array<std::uint8_t, 4> data{0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Failed);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{0x10, 0x20, 0x30, 0x40}));
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1], readFrame(1, 17));

    // With PEC the array must also hold the PEC byte.
    usb->clearCalls();
    // Four data bytes would fit the array, but the PEC byte makes five.
    deviceSends({4, 1, 2, 3, 4, 9});
    n = 1;
    EXPECT_EQ(server.buildWriteBlockReadBlockHIDwithPEC(C, SA, n, data, false), Failed);
}

TEST_F(BlockTransfers, ProcessCallWriteLimitsAndFailedFirstExchange) {
    std::array<std::uint8_t, 40> data{};
    // The first frame holds 3 pairs before the data and 2 after it, for the read address and the
    // count. That leaves 31 - 5 = 26 bytes to write, and 27 is refused before anything is sent.
    std::int32_t n = 26;
    deviceSends({0, 0});
    EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Successful);
    EXPECT_EQ(frames()[0].size(), 63u);
    for (std::int32_t bad : {27, -1}) {
        usb->clearCalls();
        n = bad;
        EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Failed) << bad;
        EXPECT_TRUE(usb->framesWritten().empty());
    }
    std::array<std::uint8_t, 1> tiny{};
    // The written block must lie within the array too: 2 bytes out of an array of 1 are refused.
    n = 2;
    EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, tiny, false), Failed);

    usb->clearCalls();
    usb->autoSuccess = false;
    n = 1;
    // A marker: after the failed exchange the array and n must still hold what the caller put in.
    data[0] = 0x33;
    EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Failed);
    // The failed first frame may have left the device sending: one byte read
    // without acknowledge, then STOP, ends the call on the bus.
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1], (Bytes{1, 17, 0}));
    EXPECT_EQ(data[0], 0x33);
    EXPECT_EQ(n, 1);
}

// Batched writes come earlier in the caller's order, so they go out before the process call
// starts. Three frames result: the batch, the write with the count read, and the data read.
TEST_F(BlockTransfers, ProcessCallInBundleModeSendsTheBatchFirst) {
    server.setBundle(true);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, SA, 5, false), Bundle);
    deviceSends({1, 0x77});
    std::int32_t n = 0;
    std::array<std::uint8_t, 4> data{};
    ASSERT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), Successful);
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[0], (Bytes{3, 8, SA, 0, 0x21, 16, 5}));
    EXPECT_EQ(data[0], 0x77);
    // The batch is empty: the next batched write goes out alone.
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x22, SA, 6, false), Bundle);
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    ASSERT_EQ(frames().size(), 4u);
    EXPECT_EQ(frames()[3], (Bytes{3, 8, SA, 0, 0x22, 16, 6}));
}

// Only the low byte of an argument travels: 0x1F5 is sent as 0xF5 and 0x17A as 0x7A. The read
// first writes a block of one byte that names the command, then reads the count 1 and the mask
// 0xE4.
TEST_F(BlockTransfers, SmbalertMaskWriteAndRead) {
    ASSERT_EQ(server.WRITE_SMBALERT_MASK(SA, 0x7A, 0x1F5), Successful);
    deviceSends({1, 0xE4});
    std::uint16_t mask = 0;
    ASSERT_EQ(server.READ_SMBALERT_MASK(SA, 0x17A, mask), Successful);
    EXPECT_EQ(mask, 0xE4);
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            {4, 8, SA, 0, 0x1B, 0, 0x7A, 16, 0xF5},
                            {7, 8, SA, 0, 0x1B, 0, 1, 0, 0x7A, 8, SA | 1, 9, 0, 17, 0},
                        }));
}

TEST_F(BlockTransfers, SmbalertMaskInBundleModeFlushesFirstAndLeavesTheBufferEmpty) {
    server.setBundle(true);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x21, SA, 5, false), Bundle);
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x22, SA, 6, false), Bundle);
    ASSERT_EQ(server.WRITE_SMBALERT_MASK(SA, 0x7A, 0x01), Successful);
    ASSERT_EQ(frames().size(), 2u);
    // Both batched writes share one frame, 3 + 3 = 6 pairs, and the mask write follows in a frame
    // of its own.
    EXPECT_EQ(frames()[0][0], 6);
    EXPECT_EQ(frames()[1], (Bytes{4, 8, SA, 0, 0x1B, 0, 0x7A, 16, 0x01}));

    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x23, SA, 7, false), Bundle);
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[2], (Bytes{3, 8, SA, 0, 0x23, 16, 7}));
}

TEST_F(BlockTransfers, FailedExchangeStillHandsOverTheBytesTheAnswerHolds) {
    // The adapter answers every frame, but with its success bit clear.
    usb->autoSuccess = false;
    // The count byte says 4 while 3 bytes are asked for. n keeps the number requested and is not
    // replaced by the device's count.
    deviceSends({4, 0x11, 0x22, 0x33});
    std::int32_t n = 3;
    std::array<std::uint8_t, 3> data{};
    EXPECT_EQ(server.buildReadBlockHID(C, SA, n, data), Failed);
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(n, 3);

    deviceSends({2, 0x44, 0x55, 0x9E});
    n = 2;
    EXPECT_EQ(server.buildReadBlockHIDwithPEC(C, SA, n, data), Failed);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), (Bytes{0x44, 0x55}));
    EXPECT_EQ(server.getRxPec(), 0x9E);

    deviceSends({1, 0x6C});
    // Starts with all bits set to show that the whole value is replaced, the high byte included:
    // the result is 0x006C.
    std::uint16_t mask = 0xFFFF;
    EXPECT_EQ(server.READ_SMBALERT_MASK(SA, 0x7A, mask), Failed);
    EXPECT_EQ(mask, 0x6C);
}

// Option 2 is on, yet the two mask frames end without a PEC byte; the batched write before them
// has one. The read comes first and pushes out the batch, so the write that follows finds nothing
// to flush.
TEST_F(BlockTransfers, SmbalertMaskCarriesNoPecAndBothFormsGoOutAloneInBundleMode) {
    server.setPecOption(2);
    server.setBundle(true);
    ASSERT_EQ(server.buildWriteHIDwithPEC(ReadWriteByte, 0x21, SA, 5, false), Bundle);
    deviceSends({1, 0x3C});
    std::uint16_t mask = 0;
    ASSERT_EQ(server.READ_SMBALERT_MASK(SA, 0x7A, mask), Successful);
    EXPECT_EQ(mask, 0x3C);
    ASSERT_EQ(server.WRITE_SMBALERT_MASK(SA, 0x7B, 0x0F), Successful);
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            {4, 8, SA, 0, 0x21, 0, 5, 16, 0xB5},  // the batch, its PEC complemented
                            {7, 8, SA, 0, 0x1B, 0, 1, 0, 0x7A, 8, SA | 1, 9, 0, 17, 0},
                            {4, 8, SA, 0, 0x1B, 0, 0x7B, 16, 0x0F},
                        }));
    // Sending at once must not switch the mode off: the write after this is batched again.
    EXPECT_TRUE(server.getBundle());
    // The batch is empty, every byte of it: the next batched write goes out
    // alone, zeros after its pairs.
    ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    // Takes the whole frame as written, because frames() cuts off what follows the declared pairs,
    // and leftovers of the old batch would sit there.
    const auto sent = usb->framesWritten();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(testing::withoutSequence(sent[3]), testing::frameOf({{8, 0x10}}));
}

// The missing handle is noticed before the USB layer is touched, so the list of calls stays empty
// for block and mask transfers alike.
TEST_F(BlockTransfers, ClosedReadHandleGivesNoUsbWithoutTraffic) {
    (void)server.Reset();  // both handles forgotten (-1)
    std::int32_t n = 1;
    std::array<std::uint8_t, 4> data{};
    std::uint16_t mask = 0;
    EXPECT_EQ(server.buildReadBlockHID(C, SA, n, data), NoUSB);
    EXPECT_EQ(server.buildWriteBlockReadBlockHID(C, SA, n, data, false), NoUSB);
    EXPECT_EQ(server.WRITE_SMBALERT_MASK(SA, 1, mask), NoUSB);
    EXPECT_EQ(server.READ_SMBALERT_MASK(SA, 1, mask), NoUSB);
    EXPECT_TRUE(usb->calls().empty());
}

}  // namespace
}  // namespace Korvane::Ravlon
