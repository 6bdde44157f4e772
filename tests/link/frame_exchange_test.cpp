// The frame exchange: stamping, polling, the answer test and its failures.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Access = RavlonTestAccess;
using Bytes = std::vector<std::uint8_t>;

// The byte read example: ReadWriteByte of 0x20 from 0xB0, four pairs.
std::array<std::uint8_t, 64> byteReadFrame() {
    std::array<std::uint8_t, 64> f{};
    const std::uint8_t head[] = {4, 0x08, 0xB0, 0x00, 0x20, 0x08, 0xB1, 0x11, 0x00};
    std::copy(std::begin(head), std::end(head), f.begin());
    return f;
}

// The HID exchange through a byte read of 0x20 from 0xB0, whose frame is
// byteReadFrame(): the frames and reports the adapter receives, the value and
// status the read reports.
struct HidExchange : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    std::uint32_t value = 0;

    void SetUp() override { ASSERT_EQ(server.OpenPort(), Successful); }
    Status exchange() { return server.get_Data(ReadWriteByte, 0x20, 0xB0, value); }
    // Runs exchanges until the counter stands at `sequence`.
    void advanceTo(int sequence) {
        for (int i = 0; i < sequence; ++i) ASSERT_EQ(exchange(), Successful);
        usb->clearCalls();
    }
};

TEST_F(HidExchange, SequenceNumbersRunZeroToSevenAndWrap) {
    for (int i = 0; i < 9; ++i) ASSERT_EQ(exchange(), Successful);
    std::vector<int> seen;
    for (const Bytes& frame : usb->framesWritten()) {
        seen.push_back(frame[0] >> 5);
        EXPECT_EQ(frame[0] & 0x1F, 4);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST_F(HidExchange, SendsReportIdZeroAndTheStampedFrame) {
    advanceTo(3);
    ASSERT_EQ(exchange(), Successful);
    const auto calls = usb->calls();
    ASSERT_EQ(calls[0].kind, Kind::Write);
    ASSERT_EQ(calls[0].bytes.size(), 65u);
    const Bytes expected = {0x00, 0x64, 0x08, 0xB0, 0x00, 0x20, 0x08, 0xB1, 0x11, 0x00, 0x00};
    EXPECT_EQ(Bytes(calls[0].bytes.begin(), calls[0].bytes.begin() + 11), expected);
    EXPECT_EQ(Bytes(calls[0].bytes.begin() + 11, calls[0].bytes.end()), Bytes(54, 0));
}

// The caller's own request array carries the stamp afterwards. No operation
// hands its request array out, so this reaches the exchange itself.
TEST_F(HidExchange, StampsTheRequestInPlace) {
    advanceTo(3);
    std::array<std::uint8_t, 64> out = byteReadFrame();
    std::array<std::uint8_t, 64> in{};
    ASSERT_EQ(Access::usbIo(server, out, in), Successful);
    EXPECT_EQ(out[0], 0x64);
}

TEST_F(HidExchange, ReadsPastBusyAndStaleAnswersThenTakesTheMatch) {
    advanceTo(3);
    usb->scriptHidAnswer({0x62});  // sequence 3, busy
    usb->scriptHidAnswer({0x41});  // sequence 2: another request's answer
    usb->scriptHidAnswer({0x61, 0, 0, 0, 0, 0, 0, 0, 0x5A});  // the answer
    ASSERT_EQ(exchange(), Successful);
    EXPECT_EQ(usb->count(Kind::Read), 3u);
    EXPECT_EQ(value, 0x5Au);
}

TEST_F(HidExchange, MatchWithSuccessClearFails) {
    advanceTo(3);
    usb->scriptHidAnswer({0x60, 1, 2, 3});
    EXPECT_EQ(exchange(), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(usb->count(Kind::Read), 1u);
}

TEST_F(HidExchange, AcceptsTheAnswerOnThe128thReadAndTimesOutAfterIt) {
    for (int i = 0; i < 127; ++i) usb->scriptHidAnswer({0x02});
    usb->scriptHidAnswer({0x01, 0, 0, 0, 0, 0, 0, 0, 0x33});
    EXPECT_EQ(exchange(), Successful);
    EXPECT_EQ(value, 0x33u);
    EXPECT_EQ(usb->count(Kind::Read), 128u);

    usb->clearCalls();
    for (int i = 0; i < 129; ++i) usb->scriptHidAnswer({0x22});  // sequence 1 stays busy
    EXPECT_EQ(exchange(), Failed);
    EXPECT_EQ(server.getLastStatus(), Timeout);
    EXPECT_EQ(usb->count(Kind::Read), 128u);
}

TEST_F(HidExchange, ShortWriteFailsWithoutReadingAndStillRaisesTheCounter) {
    usb->shortWriteBy = 1;
    EXPECT_EQ(exchange(), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(usb->count(Kind::Read), 0u);
    usb->shortWriteBy = 0;
    usb->clearCalls();
    ASSERT_EQ(exchange(), Successful);
    ASSERT_EQ(usb->framesWritten().size(), 1u);
    EXPECT_EQ(usb->framesWritten()[0][0] >> 5, 1);
}

// A transfer whose call returns 0 failed, whatever count it stored: the HID
// exchange fails at once (a failed write reads nothing), and the legacy one
// takes no answer from a failed read (its write's result is not examined).
TEST(ExchangeTransferResults, ZeroFromTheCallFailsTheTransfer) {
    struct Case {
        bool hid;
        std::int32_t writeResult;
        std::int32_t readResult;
        Status expected;
        std::size_t reads;
    };
    const Case cases[] = {
        {true, 0, 1, Failed, 0},
        {true, 1, 0, Failed, 1},
        {false, 0, 1, Successful, 1},
        {false, 1, 0, Timeout, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "hid " << c.hid << " write " << c.writeResult << " read " << c.readResult);
        auto usb = std::make_shared<FakeUsbIo>();
        usb->hidPresent = c.hid;
        usb->legacyPresent = !c.hid;
        Ravlon server{usb};
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        usb->writeResult = c.writeResult;
        usb->readResult = c.readResult;
        usb->clearCalls();
        EXPECT_EQ(server.put_ControlByte(0xB0), c.expected == Successful ? Successful : Failed);
        EXPECT_EQ(server.getLastStatus(), c.expected);
        EXPECT_EQ(usb->count(Kind::Read), c.reads);
    }
}

// What the exchange leaves in the caller's answer array shows through no
// operation (each takes only its read slots), so these reach the exchange.
TEST_F(HidExchange, ShortReadFailsAtOnceWithoutCopying) {
    std::array<std::uint8_t, 64> out = byteReadFrame();
    std::array<std::uint8_t, 64> in{};
    in.fill(0xEE);
    usb->scriptRead(Bytes(65, 0x01), 64);
    usb->scriptHidAnswer({0x01});
    EXPECT_EQ(Access::usbIo(server, out, in), Failed);
    EXPECT_EQ(usb->count(Kind::Read), 1u);
    EXPECT_EQ(in[0], 0xEE);
}

TEST_F(HidExchange, AnswerFrameIsReportBytesOneToSixtyFour) {
    Bytes frame(64);
    for (std::size_t i = 0; i < 64; ++i) frame[i] = static_cast<std::uint8_t>(i * 3);
    frame[0] = 0x01;
    usb->scriptHidAnswer(frame);
    std::array<std::uint8_t, 64> out = byteReadFrame();
    std::array<std::uint8_t, 64> in{};
    ASSERT_EQ(Access::usbIo(server, out, in), Successful);
    EXPECT_EQ(Bytes(in.begin(), in.end()), frame);
}

// Report lengths as the USB layer reports them at the open.
TEST(HidReportLengths, LengthsOutsideTheReportBufferFailWithoutTransfer) {
    for (std::uint32_t bad : {0u, 67u, 4096u}) {
        for (const bool input : {false, true}) {
            SCOPED_TRACE(::testing::Message() << bad << (input ? " in" : " out"));
            auto usb = std::make_shared<FakeUsbIo>();
            (input ? usb->inReportLength : usb->outReportLength) = bad;
            Ravlon server(usb);
            ASSERT_EQ(server.OpenPort(), Successful);
            usb->clearCalls();
            std::uint32_t value = 0;
            EXPECT_EQ(server.get_Data(ReadWriteByte, 0x20, 0xB0, value), Failed);
            EXPECT_TRUE(usb->calls().empty());
        }
    }
    auto usb = std::make_shared<FakeUsbIo>();
    usb->inReportLength = 66;
    usb->outReportLength = 66;
    Ravlon server(usb);
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteByte, 0x20, 0xB0, value), Successful);
}

TEST(HidReportLengths, ShortReportLengthCutsTheRequest) {
    auto usb = std::make_shared<FakeUsbIo>();
    usb->outReportLength = 9;
    Ravlon server(usb);
    ASSERT_EQ(server.OpenPort(), Successful);
    usb->clearCalls();
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, 0xB0, value), Successful);
    EXPECT_EQ(usb->calls()[0].bytes, (Bytes{0x00, 0x04, 0x08, 0xB0, 0x00, 0x20, 0x08, 0xB1, 0x11}));
}

// The legacy exchange on raw arrays: arrays longer than a frame, and what lands
// in the caller's answer array byte by byte as the pieces of an answer come
// in, show through no operation (each takes only its read slots), so these
// reach the exchange itself.
struct LegacyExchange : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    void SetUp() override {
        usb->hidPresent = false;
        usb->legacyPresent = true;
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.getHID());
    }
};

TEST_F(LegacyExchange, SendsEightBytesOfALongerArray) {
    std::array<std::uint8_t, 20> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    out[0] = 2;
    std::array<std::uint8_t, 20> in{};
    ASSERT_EQ(Access::usbIo(server, out, in), Successful);
    const auto frames = usb->framesWritten();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{2, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(LegacyExchange, PartialAnswerOverwritesOnlyTheBytesDelivered) {
    usb->autoAnswer = false;
    usb->scriptRead({0x01, 0xAA, 0xBB, 0xCC, 0xDD});
    std::array<std::uint8_t, 20> out{};
    out[0] = 1;
    std::array<std::uint8_t, 20> in{};
    in.fill(0x77);
    ASSERT_EQ(Access::usbIo(server, out, in), Successful);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 7), (Bytes{0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0x77, 0x77}));
}

// A legacy request of up to three pairs in an 8-byte array: header, pairs,
// zero after them.
std::array<std::uint8_t, 20> legacyRequest(std::initializer_list<std::uint8_t> frame) {
    std::array<std::uint8_t, 20> out{};
    std::copy(frame.begin(), frame.end(), out.begin());
    return out;
}

// An answer is taken once its header passes and the bytes that the request
// reads are in: the data slots of its read pairs (and the parallel port's
// low byte after its pair). Written bytes come back only as an echo, so an
// answer to a request that reads nothing is complete with its header.
TEST_F(LegacyExchange, AnswerIsTakenOnceTheBytesTheRequestReadsAreIn) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 20> request;
        std::vector<Bytes> reads;
        std::size_t readsMade;
        Bytes inBytes0to7;  // in_buffer afterwards, which was all 0x77
    };
    const Case cases[] = {
        {"write of three pairs, header only",
         legacyRequest({3, 8, 0xB0, 0, 0x21, 16, 0x42}),
         {{0x01}},
         1,
         {0x01, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}},
        {"write of three pairs, five bytes",
         legacyRequest({3, 8, 0xB0, 0, 0x21, 16, 0x42}),
         {{0x01, 8, 0xB0, 0, 0x21}},
         1,
         {0x01, 8, 0xB0, 0, 0x21, 0x77, 0x77, 0x77}},
        {"parallel write, header only",
         legacyRequest({1, 2, 0x23, 0x45}),
         {{0x01}},
         1,
         {0x01, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}},
        {"firmware read, three bytes",
         legacyRequest({1, 4, 0}),
         {{0x01, 4, 0x17}},
         1,
         {0x01, 4, 0x17, 0x77, 0x77, 0x77, 0x77, 0x77}},
        {"byte read phase, five bytes",
         legacyRequest({2, 8, 0xB1, 17, 0}),
         {{0x01, 8, 0xB1, 17, 0x5A}},
         1,
         {0x01, 8, 0xB1, 17, 0x5A, 0x77, 0x77, 0x77}},
        {"parallel read, low byte in a later piece",
         legacyRequest({1, 3, 0}),
         {{0x01, 3, 0xAB}, {}, {0xCD}},
         3,
         {0x01, 3, 0xAB, 0xCD, 0x77, 0x77, 0x77, 0x77}},
        {"word read phase, high byte in a later piece",
         legacyRequest({3, 8, 0xB1, 9, 0, 17, 0}),
         {{0x01, 8, 0xB1, 9, 0x34}, {17, 0x12}},
         2,
         {0x01, 8, 0xB1, 9, 0x34, 17, 0x12, 0x77}},
    };
    usb->autoAnswer = false;
    for (const Case& c : cases) {
        usb->clearCalls();
        // The answer's header echoes the sequence number the request went out with.
        usb->onWrite = [&](const Bytes& written) {
            for (std::size_t i = 0; i < c.reads.size(); ++i) {
                Bytes piece = c.reads[i];
                if (i == 0) piece[0] = static_cast<std::uint8_t>(piece[0] | (written[0] & 0xE0));
                usb->scriptRead(piece);
            }
        };
        auto out = c.request;
        std::array<std::uint8_t, 20> in{};
        in.fill(0x77);
        EXPECT_EQ(Access::usbIo(server, out, in), Successful) << c.name;
        EXPECT_EQ(usb->count(Kind::Read), c.readsMade) << c.name;
        Bytes expected = c.inBytes0to7;
        expected[0] = static_cast<std::uint8_t>(expected[0] | (out[0] & 0xE0));
        EXPECT_EQ(Bytes(in.begin(), in.begin() + 8), expected) << c.name;
        EXPECT_EQ(Bytes(in.begin() + 8, in.end()), Bytes(12, 0x77)) << c.name;
    }
}

TEST_F(LegacyExchange, AnswerWhoseReadBytesNeverArriveTimesOut) {
    usb->autoAnswer = false;
    usb->scriptRead({0x01, 8, 0xB1, 9});  // the header passes, the byte read never comes
    auto out = legacyRequest({2, 8, 0xB1, 17, 0});
    std::array<std::uint8_t, 20> in{};
    EXPECT_EQ(Access::usbIo(server, out, in), Timeout);
    EXPECT_EQ(usb->count(Kind::Read), 128u);
}

// The legacy exchange through the adapter functions, one frame each: a
// parallel port write, complete with the answer's header, and the firmware
// version read, complete with its data slot (byte 2).
struct LegacyAdapterFunction : LegacyExchange {
    void SetUp() override {
        LegacyExchange::SetUp();
        usb->autoAnswer = false;
        usb->clearCalls();
    }
    Status portWrite() { return server.put_Parallel(0x2345); }
};

TEST_F(LegacyAdapterFunction, AnswerWhoseReadByteNeverArrivesTimesOut) {
    usb->scriptRead({0x01, 4});  // the header passes, the version byte never comes
    std::uint32_t version = 0x99;
    EXPECT_EQ(server.get_DongleVer(version), Failed);
    EXPECT_EQ(server.getLastStatus(), Timeout);
    EXPECT_EQ(version, 0x99u);
    EXPECT_EQ(usb->count(Kind::Read), 128u);
}

TEST_F(LegacyAdapterFunction, EmptyReadIsNoAnswerEvenWhenTheAnswerBufferWouldPass) {
    // The answer buffer starts all zero: it would pass for sequence 0 with
    // busy clear.
    usb->scriptRead({}, 0);
    usb->scriptRead({}, 0);
    usb->scriptRead({0x01});
    ASSERT_EQ(portWrite(), Successful);
    EXPECT_EQ(usb->count(Kind::Read), 3u);
}

TEST_F(LegacyAdapterFunction, PausesAlsoAfterTheReadThatCompletesIt) {
    usb->scriptRead({0x01});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(portWrite(), Successful);
    EXPECT_EQ(usb->count(Kind::Read), 1u);
    // 2 ms after the write, 5 ms after the one read.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7));
}

TEST_F(LegacyAdapterFunction, TimesOutAfter128ReadsAndFailsOnClearSuccess) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(portWrite(), Failed);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.getLastStatus(), Timeout);
    EXPECT_EQ(usb->count(Kind::Read), 128u);
    EXPECT_EQ(usb->count(Kind::Write), 1u);
    // Paced polling: 2 ms after the write and 5 ms after every read.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 + 128 * 5));

    usb->scriptRead({0x20});  // sequence 1, not busy, success clear
    EXPECT_EQ(portWrite(), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
}

TEST(ExchangeCounters, HidAndLegacyCountersAreIndependent) {
    auto usb = std::make_shared<FakeUsbIo>();
    usb->legacyPresent = true;
    Ravlon hid(usb);
    Ravlon legacy(usb);
    ASSERT_EQ(hid.OpenPort(), Successful);
    usb->hidPresent = false;
    legacy.oldDongle = true;
    ASSERT_EQ(legacy.OpenPort(), Successful);

    // A SendControlByte is one frame on either adapter.
    auto run = [&](Ravlon& r) {
        usb->clearCalls();
        EXPECT_EQ(r.put_ControlByte(0xB0), Successful);
        const auto frames = usb->framesWritten();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? -1 : frames[0][0] >> 5;
    };
    EXPECT_EQ(run(legacy), 0);
    EXPECT_EQ(run(hid), 0);
    EXPECT_EQ(run(hid), 1);
    EXPECT_EQ(run(legacy), 1);
    EXPECT_EQ(run(hid), 2);
}

}  // namespace
}  // namespace Korvane::Ravlon
