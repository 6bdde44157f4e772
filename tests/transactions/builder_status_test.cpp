// The status each builder returns, its one status channel: the transaction's
// outcome, NoUSB where it finds no handle, BadPEC where only the code received
// failed the comparison, Failed for a refused kind; and what the guarded
// operations keep of it for getLastStatus().
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;

// Drives the builders through kinds they serve, kinds they refuse, failing exchanges and missing
// handles, and compares the status that comes out. The HID builders are called directly. The
// legacy ones are reached through get_Data(), put_Data(), get_Block() and put_Block(), and their
// status is read back with getLastStatus(). A fake USB layer plays the adapter, with switches for
// success, silence and scripted answers, and the BuilderStatus tests must call open() before they
// use the server.
constexpr std::uint16_t kSA = 0xB0;
constexpr std::uint16_t kCommand = 0x20;

// Every kind each builder family serves, and kinds it refuses.
constexpr BusProtocol kHidReads[] = {ReadWriteByte,     ReadWriteWord,
                                     ReadWriteExtended, SpecialProtocol1,
                                     SpecialProtocol2,  ReceiveByte,
                                     PagePlusReadByte,  PagePlusReadByteWithPEC,
                                     PagePlusReadWord,  PagePlusReadWordWithPEC};
// Kept apart from kHidReads because a code that does not match turns these into BadPEC. The
// page-plus reads with PEC in the list above are expected to succeed on the same fixed bytes as
// the plain kinds.
constexpr BusProtocol kHidVerifiedReads[] = {ReceiveByteWithPEC, ReadWriteByteWithPEC,
                                             ReadWriteWordWithPEC};
constexpr BusProtocol kHidWrites[] = {SendByte,
                                      ReadWriteByte,
                                      ReadWriteWord,
                                      ReadWriteExtended,
                                      SendControlByte,
                                      SendByteWithPEC,
                                      ReadWriteByteWithPEC,
                                      ReadWriteWordWithPEC,
                                      PagePlusWriteByte,
                                      PagePlusWriteByteWithPEC,
                                      PagePlusWriteWord,
                                      PagePlusWriteWordWithPEC};
constexpr BusProtocol kLegacyReads[] = {ReadWriteByte, ReadWriteWord, ReadWriteExtended};
constexpr BusProtocol kLegacyWrites[] = {SendByte, ReadWriteByte, ReadWriteWord, ReadWriteExtended,
                                         SendControlByte};
// The last two are plain numbers cast to the enumeration, so a kind given by a bare number must be
// refused as well as one given by name. Reads and writes of both adapter types go through this
// list.
constexpr BusProtocol kRefusedByAll[] = {UnknownProtocol, ReadWriteBlock, ReadWriteBlock1,
                                         BusProtocol(25), BusProtocol(-1)};

// The adapter answers the first frame with its success bit clear.
void failFirstFrame(FakeUsbIo& usb) {
    // The counter lives inside the lambda, so a new call of this function starts again at the
    // first frame. Later frames are left to the fake's usual answer.
    usb.onWrite = [&usb, seen = 0](const std::vector<std::uint8_t>& written) mutable {
        // Keeps the top three bits of the frame's first byte, which carry the sequence, and clears
        // the rest. A frame that starts with 0x65 is answered with 0x60: the right sequence, but
        // no success bit.
        if (++seen == 1) usb.scriptRead({static_cast<std::uint8_t>(written[0] & 0xE0)});
    };
}

struct BuilderStatus : ::testing::Test {
    // Declared before the server, which is built from it; members are initialized in this order.
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    // The presence switches and oldDongle are set before OpenPort(), so the port is opened with
    // the legacy adapter as the one present. The assertion leaves this function only; the calling
    // test runs on after a failure here.
    void open(bool legacy = false) {
        if (legacy) {
            usb->hidPresent = false;
            usb->legacyPresent = true;
            server.oldDongle = true;
        }
        ASSERT_EQ(server.OpenPort(), Successful);
    }
    // The value read is dropped, since these tests look at the status alone. The same kind can go
    // through both builders, with and without PEC.
    Status readHid(bool withPec, BusProtocol kind) {
        std::uint32_t v = 0;
        return withPec ? server.buildReadHIDwithPEC(kind, kCommand, kSA, v, 0)
                       : server.buildReadHID(kind, kCommand, kSA, v, 0);
    }
    Status writeHid(bool withPec, BusProtocol kind) {
        return withPec ? server.buildWriteHIDwithPEC(kind, kCommand, kSA, 1, false)
                       : server.buildWriteHID(kind, kCommand, kSA, 1, false);
    }
    // The legacy builders run behind the operations; getLastStatus() is what
    // they returned.
    Status readLegacy(BusProtocol kind) {
        // Starts a fresh value for the operation, whose own return is dropped as well: what counts
        // is the status the builder left behind.
        std::uint32_t v = 0;
        (void)server.get_Data(kind, kCommand, kSA, v);
        return server.getLastStatus();
    }
    Status writeLegacy(BusProtocol kind) {
        (void)server.put_Data(kind, kCommand, kSA, 1, false, 0);
        return server.getLastStatus();
    }
};

TEST_F(BuilderStatus, HidReadBuildersReturnTheExchangesOutcome) {
    open();
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        for (const BusProtocol kind : kHidReads) {
            usb->readBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
            EXPECT_EQ(readHid(withPec, kind), Successful);
        }
        // The exchange worked; only the code received did not match.
        for (const BusProtocol kind : kHidVerifiedReads) {
            // Standard output is captured around the call and handed back in the same pass,
            // because gtest allows one capture at a time.
            usb->readBytes = {0x42, 0x00, 0x00};
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(readHid(withPec, kind), BadPEC);
            (void)::testing::internal::GetCapturedStdout();
        }
        for (const BusProtocol kind : kRefusedByAll) {
            EXPECT_EQ(readHid(withPec, kind), Failed);
        }
        // SendByte is among the kinds the write builders serve, so the refusal here depends on the
        // direction and not on the kind being unknown.
        EXPECT_EQ(readHid(withPec, SendByte), Failed);
        // The same kind succeeded a moment ago, so Failed now comes from the exchange. The switch
        // is set back because the outer loop runs again for the builder with PEC.
        usb->autoSuccess = false;
        EXPECT_EQ(readHid(withPec, ReadWriteWord), Failed);
        usb->autoSuccess = true;
    }
    // Without automatic answers the builder meets the busy ones scripted below. The kind is one
    // that can end in BadPEC, but with no finished answer there is no code to compare, and the
    // status must be Timeout.
    usb->autoAnswer = false;
    for (int i = 0; i < 128; ++i) usb->scriptHidAnswer({0x02});  // busy throughout
    EXPECT_EQ(readHid(true, ReadWriteByteWithPEC), Timeout);
}

TEST_F(BuilderStatus, HidWriteBuildersReturnTheExchangesOutcome) {
    open();
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        for (const BusProtocol kind : kHidWrites) {
            EXPECT_EQ(writeHid(withPec, kind), Successful);
        }
        for (const BusProtocol kind : kRefusedByAll) {
            EXPECT_EQ(writeHid(withPec, kind), Failed);
        }
        EXPECT_EQ(writeHid(withPec, ReceiveByte), Failed);
        usb->autoSuccess = false;
        EXPECT_EQ(writeHid(withPec, ReadWriteByte), Failed);
        usb->autoSuccess = true;
    }
    // setBundle(true) is expected to return false here, so that false is no sign of failure: the
    // next write is batched and returns Bundle.
    ASSERT_FALSE(server.setBundle(true));
    EXPECT_EQ(writeHid(false, ReadWriteByte), Bundle);
}

// A flush that fails before a batched write is what the write returns.
TEST_F(BuilderStatus, FailedFlushBeforeAWriteIsReturned) {
    open();
    ASSERT_FALSE(server.setBundle(true));
    // A control byte takes one pair, so 29 of them leave 2 of the 31 pairs in a frame. A byte
    // write already takes 3 pairs and a word write is longer, so the next call has to flush first.
    for (int i = 0; i < 29; ++i) {
        ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    }
    // Switched after the batch is filled; batching sends no frame, so the flush is the first
    // exchange to fail.
    usb->autoSuccess = false;
    EXPECT_EQ(writeHid(false, ReadWriteWord), Failed);
}

// Covers the same cases as the HID tests, but through the guarded operations, so it also shows
// that a refused kind leaves Failed in getLastStatus().
TEST_F(BuilderStatus, LegacyBuildersReturnTheTransactionsOutcome) {
    open(true);
    for (const BusProtocol kind : kLegacyReads) {
        usb->readBytes = {0x11, 0x22};
        EXPECT_EQ(readLegacy(kind), Successful);
    }
    for (const BusProtocol kind : kLegacyWrites) {
        EXPECT_EQ(writeLegacy(kind), Successful);
    }
    for (const BusProtocol kind : kRefusedByAll) {
        EXPECT_EQ(readLegacy(kind), Failed);
        EXPECT_EQ(writeLegacy(kind), Failed);
    }
    EXPECT_EQ(readLegacy(SendByte), Failed);
    EXPECT_EQ(writeLegacy(ReceiveByte), Failed);

    // Only the first frame fails, so a success later in the same transaction must not cover it up.
    failFirstFrame(*usb);
    EXPECT_EQ(readLegacy(ReadWriteWord), Failed);
    // Installed again for the write, since the read has used up the counter.
    failFirstFrame(*usb);
    EXPECT_EQ(writeLegacy(ReadWriteExtended), Failed);
    usb->onWrite = nullptr;
}

TEST_F(BuilderStatus, LegacyBlockBuildersReturnFailures) {
    open(true);
    const std::array<std::uint8_t, 300> data{};
    const auto writeBlock = [&](std::int32_t n, std::span<const std::uint8_t> bytes) {
        // n and bytes are captured by value because they are parameters of the outer lambda and
        // are gone when the inner one runs. The server is reached by reference.
        return [&, n, bytes] {
            (void)server.put_Block(kCommand, kSA, n, bytes, false);
            return server.getLastStatus();
        };
    };
    const std::span<const std::uint8_t> two = std::span(data).first(2);
    // Three refusals by length: 3 bytes out of an array of 2, 1 byte out of an empty array, and
    // 256 bytes. The last has an array of 300 behind it, so room is not the reason; 256 is more
    // than a one-byte count can hold.
    EXPECT_EQ(writeBlock(3, two)(), Failed);
    EXPECT_EQ(writeBlock(1, {})(), Failed);
    EXPECT_EQ(writeBlock(256, data)(), Failed);
    failFirstFrame(*usb);
    // The length is valid here, which leaves the failing first frame as the cause of the status.
    EXPECT_EQ(writeBlock(2, two)(), Failed);
    usb->onWrite = nullptr;

    // A count larger than the room.
    std::array<std::uint8_t, 2> room{};
    std::int32_t n = 0;
    // The device announces 3 bytes and the caller has room for 2. Failed must come both as the
    // return value and from getLastStatus().
    usb->readBytes = {3, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(server.get_Block(false, kCommand, kSA, n, room), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
}

// Where a builder finds no open handle it returns NoUSB and writes nothing.
TEST(BuilderStatusHandles, MissingReadHandleReturnsNoUsb) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    // Two ways to have no read handle: a server that was not opened, and one whose OpenPort()
    // failed on the pipe. The builders must answer alike in both.
    for (const bool opened : {false, true}) {
        if (opened) {
            usb->failPipeHid = 1;  // the read handle holds -1
            ASSERT_EQ(server.OpenPort(), NoUSB);
        }
        // Set to 7 so that a builder that writes to its result without a handle is noticed at the
        // end of the pass.
        std::uint32_t v = 7;
        EXPECT_EQ(server.buildReadHID(ReadWriteByte, kCommand, kSA, v, 0), NoUSB);
        EXPECT_EQ(server.buildReadHIDwithPEC(ReadWriteByte, kCommand, kSA, v, 0), NoUSB);
        EXPECT_EQ(server.buildWriteHID(ReadWriteWord, 0x126, kSA, 1, false), NoUSB);
        EXPECT_EQ(server.buildWriteHIDwithPEC(SendByte, kCommand, kSA, 1, false), NoUSB);
        EXPECT_EQ(v, 7u) << opened;
    }
}

// The legacy builders return NoUSB to the guarded operations.
TEST(BuilderStatusHandles, LegacyBuildersReturnNoUsb) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    server.oldDongle = true;  // never opened: the legacy builders run on handle 0
    std::uint32_t v = 7;
    std::int32_t n = 0;
    std::array<std::uint8_t, 4> data{};
    const std::function<void()> actions[] = {
        [&] { (void)server.get_Data(ReadWriteWord, kCommand, kSA, v); },
        [&] { (void)server.put_Data(ReadWriteWord, kCommand, kSA, 1, false, 0); },
        [&] { (void)server.get_Block(false, kCommand, kSA, n, data); },
        [&] { (void)server.put_Block(kCommand, kSA, 2, data, false); },
    };
    // The status is read after each operation, so a NoUSB left by one before it cannot be seen
    // apart from a new one; the empty call list below shows that none of them reached the adapter.
    for (const auto& action : actions) {
        action();
        EXPECT_EQ(server.getLastStatus(), NoUSB);
    }
    EXPECT_TRUE(usb->calls().empty());
}

// The long block read and the scaled reads keep the status of the
// transaction that decided their result.
TEST(BuilderStatusOperations, FailedScaledReadKeepsFailed) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
    // Cleared after OpenPort(), so that opening works and the read is what fails.
    usb->autoSuccess = false;
    double val = 0;
    std::uint32_t raw = 0;
    EXPECT_EQ(server.get_Literal(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
}

TEST(BuilderStatusOperations, LongBlockReadWithABadPecKeepsBadPec) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
    server.setPecOption(1);
    usb->readBytes = {1, 0x42, 0x00};  // count, data, a code that cannot match
    std::array<std::uint8_t, 4> data{};
    std::int32_t n = 0;
    // The operation reports a plain Failed, while getLastStatus() keeps the finer reason: the
    // exchange worked and the code did not match.
    EXPECT_EQ(server.get_LongBlock(0xD4, kSA, n, data), Failed);
    EXPECT_EQ(server.getLastStatus(), BadPEC);
}

}  // namespace
}  // namespace Korvane::Ravlon
