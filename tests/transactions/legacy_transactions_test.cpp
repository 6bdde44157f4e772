// Transactions over the legacy adapter, through the register and block
// operations: the frames of every kind, the block transfers frame by frame,
// the stop at the first failed frame (and the frame that then ends the
// transaction on the bus), the handle test and the refused kinds. The
// operations report Successful or Failed; the status behind it is taken from
// getLastStatus(). Every legacy exchange really pauses at least 7 ms, so the
// cases keep their frame counts small.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kSA = 0xB0;
constexpr std::uint16_t kSR = 0xB1;
constexpr std::uint16_t kCommand = 0x1234;  // only 0x34 reaches the bus
constexpr std::uint8_t kC = 0x34;

struct LegacyTransactions : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    void SetUp() override {
        usb->hidPresent = false;
        usb->legacyPresent = true;
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.getHID());
        usb->clearCalls();
    }

    // The status behind an operation's result, which must be its collapse.
    Status detailed(Status collapsed) const {
        const Status last = server.getLastStatus();
        EXPECT_EQ(collapsed, last == Successful ? Successful : Failed) << last;
        return last;
    }
    Status read(BusProtocol kind, std::uint32_t& value) {
        return detailed(server.get_Data(kind, kCommand, kSA, value));
    }
    Status write(BusProtocol kind, std::uint32_t value, bool group) {
        return detailed(server.put_Data(kind, kCommand, kSA, value, group, 0));
    }
    Status readBlock(std::int32_t& n, std::span<std::uint8_t> data) {
        return detailed(server.get_Block(false, kCommand, kSA, n, data));
    }
    Status writeBlock(std::int32_t n, std::span<const std::uint8_t> data, bool group) {
        return detailed(server.put_Block(kCommand, kSA, n, data, group));
    }

    // The frames written, each cut to its header (sequence bits cleared) and
    // declared pairs; also checks that every frame went out as 8 bytes.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (Bytes f : usb->framesWritten()) {
            EXPECT_EQ(f.size(), 8u);
            f[0] &= 0x1F;
            f.resize(std::min<std::size_t>(f.size(), 1 + 2 * f[0]));
            out.push_back(f);
        }
        return out;
    }

    // Makes the adapter answer the n-th frame from now (from 1) with its
    // success bit clear; the frames before it are answered normally.
    void failFrame(int n) {
        usb->onWrite = [this, n, seen = 0](const Bytes& written) mutable {
            if (++seen == n) usb->scriptRead({static_cast<std::uint8_t>(written[0] & 0xE0)});
        };
    }
};

// --- Register transactions: one table for every handled kind ---------------

struct RegisterCase {
    const char* name;
    bool read;
    BusProtocol protocol;
    bool group;
    std::vector<Bytes> frames;
    Bytes readBytes;      // what the device returns, in bus order
    std::uint32_t value;  // written, or expected back
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

const RegisterCase kRegisterCases[] = {
    {"ReadByte",
     true,
     ReadWriteByte,
     false,
     {{2, 8, kSA, 0, kC}, {2, 8, kSR, 17, 0}},
     {0x5A},
     0x5A},
    {"ReadWord",
     true,
     ReadWriteWord,
     false,
     {{2, 8, kSA, 0, kC}, {3, 8, kSR, 9, 0, 17, 0}},
     {0x34, 0x12},
     0x1234},
    {"ReadExtended",
     true,
     ReadWriteExtended,
     false,
     {{3, 8, kSA, 0, 0xFE, 0, kC}, {3, 8, kSR, 9, 0, 17, 0}},
     {0xCD, 0xAB},
     0xABCD},
    {"SendByte", false, SendByte, false, {{2, 8, kSA, 16, kC}}, {}, 0xBEEF},
    {"SendByteGroup", false, SendByte, true, {{2, 8, kSA, 0, kC}}, {}, 0xBEEF},
    {"WriteByte", false, ReadWriteByte, false, {{3, 8, kSA, 0, kC, 16, 0xEF}}, {}, 0xBEEF},
    {"WriteByteGroup", false, ReadWriteByte, true, {{3, 8, kSA, 0, kC, 0, 0xEF}}, {}, 0xBEEF},
    {"WriteWord",
     false,
     ReadWriteWord,
     false,
     {{2, 8, kSA, 0, kC}, {2, 0, 0xEF, 16, 0xBE}},
     {},
     0x12BEEF},
    {"WriteWordGroup",
     false,
     ReadWriteWord,
     true,
     {{2, 8, kSA, 0, kC}, {2, 0, 0xEF, 0, 0xBE}},
     {},
     0x12BEEF},
    {"WriteExtended",
     false,
     ReadWriteExtended,
     false,
     {{3, 8, kSA, 0, 0xFE, 0, kC}, {2, 0, 0xEF, 16, 0xBE}},
     {},
     0xBEEF},
    {"WriteExtendedGroup",
     false,
     ReadWriteExtended,
     true,
     {{3, 8, kSA, 0, 0xFE, 0, kC}, {2, 0, 0xEF, 0, 0xBE}},
     {},
     0xBEEF},
};

struct LegacyRegisterFrames : LegacyTransactions, ::testing::WithParamInterface<RegisterCase> {};

TEST_P(LegacyRegisterFrames, SendsTheKindsFramesAndAssemblesTheValue) {
    const RegisterCase& c = GetParam();
    usb->readBytes.assign(c.readBytes.begin(), c.readBytes.end());
    if (c.read) {
        std::uint32_t value = 0xFFFFFFFF;
        ASSERT_EQ(read(c.protocol, value), Successful);
        EXPECT_EQ(value, c.value);
    } else {
        ASSERT_EQ(write(c.protocol, c.value, c.group), Successful);
    }
    EXPECT_EQ(frames(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LegacyRegisterFrames, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LegacyTransactions, ControlByteIsAStartAndTheAddressWithoutStopEvenUngrouped) {
    for (bool group : {false, true}) {
        usb->clearCalls();
        ASSERT_EQ(detailed(server.put_Data(SendControlByte, kCommand, 0x5A, 0xBEEF, group, 0)),
                  Successful);
        EXPECT_EQ(frames(), (std::vector<Bytes>{{1, 8, 0x5A}})) << group;
    }
}

TEST_F(LegacyTransactions, UnservedKindsFailWithoutBusTraffic) {
    const std::vector<int> reads = {ReadWriteByte, ReadWriteWord, ReadWriteExtended};
    const std::vector<int> writes = {SendByte, ReadWriteByte, ReadWriteWord, ReadWriteExtended,
                                     SendControlByte};
    const auto served = [](const std::vector<int>& kinds, int k) {
        return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
    };
    std::vector<int> kinds;
    for (int k = -1; k <= PagePlusWriteWordWithPEC + 1; ++k) kinds.push_back(k);
    kinds.push_back(1000);
    for (int k : kinds) {
        const auto kind = static_cast<BusProtocol>(k);
        if (!served(reads, k)) {
            std::uint32_t value = 77;
            EXPECT_EQ(read(kind, value), Failed) << k;
            EXPECT_EQ(value, 77u) << k;
        }
        if (!served(writes, k)) {
            EXPECT_EQ(write(kind, 1, false), Failed) << k;
        }
    }
    EXPECT_TRUE(usb->calls().empty());
}

// --- Failures stop the transaction ---------------------------------------

// What ends a transaction that a failed frame may have left on the bus: one
// byte read without acknowledge, then STOP.
const Bytes kEnding{1, 17, 0};

TEST_F(LegacyTransactions, FailedFirstFrameOfTwoSendsNoSecondButEndsTheTransaction) {
    failFrame(1);
    std::uint32_t value = 77;
    EXPECT_EQ(read(ReadWriteWord, value), Failed);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{2, 8, kSA, 0, kC}, kEnding}));

    usb->clearCalls();
    failFrame(1);
    EXPECT_EQ(write(ReadWriteExtended, 0xBEEF, false), Failed);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{3, 8, kSA, 0, 0xFE, 0, kC}, kEnding}));
}

TEST_F(LegacyTransactions, FailedSecondFrameOfAReadLeavesTheValue) {
    failFrame(2);
    usb->readBytes = {0x5A};
    std::uint32_t value = 77;
    EXPECT_EQ(read(ReadWriteByte, value), Failed);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames().back(), kEnding);
}

TEST_F(LegacyTransactions, FailuresLeaveTheBusAloneWhereNothingCanHoldIt) {
    // A one-frame write ends with its own STOP; a group write and a control
    // byte leave the bus held on purpose, failed or not.
    failFrame(1);
    EXPECT_EQ(write(ReadWriteByte, 1, false), Failed);
    failFrame(2);
    EXPECT_EQ(write(ReadWriteWord, 1, true), Failed);
    failFrame(1);
    EXPECT_EQ(detailed(server.put_ControlByte(0x5A)), Failed);
    const std::array<std::uint8_t, 2> data{1, 2};
    failFrame(1);
    EXPECT_EQ(writeBlock(2, data, true), Failed);
    const std::vector<Bytes> sent = frames();
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kEnding), 0);
}

// --- Handle test -----------------------------------------------------------

// A server never opened holds handle 0, which no operation opens on demand:
// every builder finds it closed.
TEST_F(LegacyTransactions, NeverOpenedServerGivesNoUsbFromEveryBuilder) {
    Ravlon fresh{usb};
    fresh.oldDongle = true;
    std::uint32_t value = 77;
    std::int32_t n = 9;
    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    const auto check = [&](Status collapsed, const char* what) {
        EXPECT_EQ(collapsed, Failed) << what;
        EXPECT_EQ(fresh.getLastStatus(), NoUSB) << what;
    };
    check(fresh.get_Data(ReadWriteWord, kCommand, kSA, value), "read");
    check(fresh.put_Data(ReadWriteWord, kCommand, kSA, 1, false, 0), "write");
    check(fresh.get_Block(false, kCommand, kSA, n, data), "block read");
    check(fresh.put_Block(kCommand, kSA, 2, data, false), "block write");
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(data, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_TRUE(usb->calls().empty());
}

// The read pipe failed to open, the write pipe did: the writes find the write
// handle open but test the read handle too; the reads try to open again.
TEST_F(LegacyTransactions, ClosedReadHandleGivesNoUsbFromEveryBuilder) {
    usb->failPipeLegacy = 1;
    ASSERT_EQ(server.OpenPort(), NoUSB);
    usb->clearCalls();
    std::uint32_t value = 77;
    std::int32_t n = 9;
    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    EXPECT_EQ(write(ReadWriteWord, 1, false), NoUSB);
    EXPECT_EQ(writeBlock(2, data, false), NoUSB);
    EXPECT_EQ(usb->count(Kind::OpenLegacy), 0u);
    EXPECT_EQ(read(ReadWriteWord, value), NoUSB);
    EXPECT_EQ(readBlock(n, data), NoUSB);
    EXPECT_EQ(usb->count(Kind::OpenLegacy), 2u);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_EQ(usb->count(Kind::Read), 0u);
}

// --- Block read ------------------------------------------------------------

TEST_F(LegacyTransactions, BlockReadTakesTheCountThenOneFramePerByte) {
    usb->readBytes = {3, 0xA1, 0xA2, 0xA3};
    std::array<std::uint8_t, 8> data{};
    std::int32_t n = -5;
    ASSERT_EQ(readBlock(n, data), Successful);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0xA1, 0xA2, 0xA3, 0}));
    EXPECT_EQ(frames(),
              (std::vector<Bytes>{
                  {3, 8, kSA, 0, kC, 8, kSR}, {1, 9, 0}, {1, 9, 0}, {1, 9, 0}, {1, 17, 0}}));
}

TEST_F(LegacyTransactions, BlockReadOfZeroBytesStillEndsWithTheStopRead) {
    usb->readBytes = {0, 0x6B, 0, 0x6C};
    std::array<std::uint8_t, 2> data{0xEE, 0xEE};
    std::int32_t n = -5;
    ASSERT_EQ(readBlock(n, data), Successful);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(data[0], 0x6B);  // the byte read with STOP
    EXPECT_EQ(data[1], 0xEE);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{3, 8, kSA, 0, kC, 8, kSR}, {1, 9, 0}, {1, 17, 0}}));

    // With no room at all the STOP read still goes out; its byte is dropped.
    usb->clearCalls();
    ASSERT_EQ(readBlock(n, std::span<std::uint8_t>{}), Successful);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(frames().size(), 3u);
}

struct OverflowCase {
    int announced;
    std::size_t room;
    std::size_t framesSent;  // the opening frame, the count, the bytes that fit and the release
};

TEST_F(LegacyTransactions, BlockReadStopsAtTheFirstByteThatDoesNotFit) {
    for (const OverflowCase& c : {OverflowCase{3, 2, 5}, OverflowCase{5, 2, 5},
                                  OverflowCase{1, 0, 3}, OverflowCase{2, 1, 4}}) {
        usb->clearCalls();
        usb->readBytes = {static_cast<std::uint8_t>(c.announced), 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
        std::array<std::uint8_t, 8> backing{};
        backing.fill(0xEE);
        std::int32_t n = -5;
        const auto data = std::span<std::uint8_t>(backing).first(c.room);
        EXPECT_EQ(readBlock(n, data), Failed) << c.announced;
        EXPECT_EQ(n, c.announced);
        ASSERT_EQ(frames().size(), c.framesSent) << c.announced;
        // The byte that does not fit is read with NACK and STOP: the bus is free.
        EXPECT_EQ(frames().back(), (Bytes{1, 17, 0})) << c.announced;
        for (std::size_t i = 0; i < c.room; ++i) EXPECT_EQ(backing[i], 0xA1 + i);
        for (std::size_t i = c.room; i < backing.size(); ++i) EXPECT_EQ(backing[i], 0xEE) << i;
    }
}

TEST_F(LegacyTransactions, BlockReadKeepsWhatItStoredBeforeAFailedFrame) {
    // The count frame fails: iBytes keeps its value.
    failFrame(2);
    std::array<std::uint8_t, 4> data{};
    std::int32_t n = -5;
    EXPECT_EQ(readBlock(n, data), Failed);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(usb->count(Kind::Write), 3u);
    EXPECT_EQ(frames().back(), kEnding);

    // The third data frame fails: the count and the first byte stay.
    usb->clearCalls();
    usb->readBytes = {3, 0xA1};
    failFrame(4);
    EXPECT_EQ(readBlock(n, data), Failed);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(data[0], 0xA1);
    EXPECT_EQ(usb->count(Kind::Write), 5u);
    EXPECT_EQ(frames().back(), kEnding);
}

// --- Block write -----------------------------------------------------------

TEST_F(LegacyTransactions, BlockWriteSendsCountThenOneFramePerByte) {
    const std::array<std::uint8_t, 3> data{0x11, 0x22, 0x33};
    ASSERT_EQ(writeBlock(2, data, false), Successful);
    EXPECT_EQ(frames(),
              (std::vector<Bytes>{{3, 8, kSA, 0, kC, 0, 2}, {1, 0, 0x11}, {1, 16, 0x22}}));

    usb->clearCalls();
    ASSERT_EQ(writeBlock(1, data, true), Successful);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{3, 8, kSA, 0, kC, 0, 1}, {1, 0, 0x11}}));
}

TEST_F(LegacyTransactions, BlockWriteOfZeroBytesEndsAfterTheCount) {
    ASSERT_EQ(writeBlock(0, {}, false), Successful);
    ASSERT_EQ(writeBlock(0, {}, true), Successful);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{3, 8, kSA, 0, kC, 16, 0}, {3, 8, kSA, 0, kC, 0, 0}}));
}

TEST_F(LegacyTransactions, BlockWriteRefusesLengthsItCannotSendFaithfully) {
    const std::array<std::uint8_t, 300> data{};
    const std::span<const std::uint8_t> two = std::span(data).first(2);
    struct Case {
        std::int32_t bytes;
        std::span<const std::uint8_t> data;
    };
    for (const Case& c : {Case{-1, two}, Case{3, two}, Case{1, {}}, Case{256, data}}) {
        EXPECT_EQ(writeBlock(c.bytes, c.data, false), Failed) << c.bytes;
    }
    EXPECT_TRUE(usb->calls().empty());
}

TEST_F(LegacyTransactions, BlockWriteStopsAtAFailedFrame) {
    failFrame(2);
    const std::array<std::uint8_t, 3> data{0x11, 0x22, 0x33};
    EXPECT_EQ(writeBlock(3, data, false), Failed);
    EXPECT_EQ(frames(), (std::vector<Bytes>{{3, 8, kSA, 0, kC, 0, 3}, {1, 0, 0x11}, kEnding}));
}

}  // namespace
}  // namespace Korvane::Ravlon
