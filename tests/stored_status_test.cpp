// The status a builder stores in the server object besides returning it: set
// to the transaction's outcome, kept where a builder finds no handle, and
// Successful after a read whose code only failed the comparison. The stored
// status has no public reader (callers see the returned status and
// getLastStatus()), so it is read through the test access class.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using Access = RavlonTestAccess;
using testing::FakeUsbIo;

constexpr std::uint16_t kSA = 0xB0;
constexpr std::uint16_t kCommand = 0x20;

// Every kind each builder family serves, and kinds it refuses.
constexpr BusProtocol kHidReads[] = {ReadWriteByte,    ReadWriteWord,     ReadWriteExtended,
                                     SpecialProtocol1, SpecialProtocol2,  ReceiveByte,
                                     PagePlusReadByte, PagePlusReadByteWithPEC,
                                     PagePlusReadWord, PagePlusReadWordWithPEC};
// These kinds have their received code compared by the server itself, so with the fake's data they
// return BadPEC and need a loop of their own.
constexpr BusProtocol kHidVerifiedReads[] = {ReceiveByteWithPEC, ReadWriteByteWithPEC,
                                             ReadWriteWordWithPEC};
constexpr BusProtocol kHidWrites[] = {SendByte,          ReadWriteByte,        ReadWriteWord,
                                      ReadWriteExtended, SendControlByte,      SendByteWithPEC,
                                      ReadWriteByteWithPEC, ReadWriteWordWithPEC,
                                      PagePlusWriteByte, PagePlusWriteByteWithPEC,
                                      PagePlusWriteWord, PagePlusWriteWordWithPEC};
// The legacy builders serve fewer kinds than the HID ones: none with a PEC and none of the
// page-plus kinds.
constexpr BusProtocol kLegacyReads[] = {ReadWriteByte, ReadWriteWord, ReadWriteExtended};
constexpr BusProtocol kLegacyWrites[] = {SendByte, ReadWriteByte, ReadWriteWord,
                                         ReadWriteExtended, SendControlByte};
// Two plain integers, 25 and -1, are cast in beside the named kinds to show that values without a
// builder are refused too.
constexpr BusProtocol kRefusedByAll[] = {UnknownProtocol, ReadWriteBlock, ReadWriteBlock1,
                                         BusProtocol(25), BusProtocol(-1)};

// The adapter answers the first frame with its success bit clear.
void failFirstFrame(FakeUsbIo& usb) {
    usb.onWrite = [&usb, seen = 0](const std::vector<std::uint8_t>& written) mutable {
        // Only the first frame gets this answer, since the counter lives inside the lambda. The
        // mask 0xE0 keeps the top three bits of the byte sent and clears the rest, including the
        // success bit.
        if (++seen == 1) usb.scriptRead({static_cast<std::uint8_t>(written[0] & 0xE0)});
    };
}

struct StoredStatus : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    // The fake's devices and oldDongle have to be set before OpenPort(), which is where the server
    // looks for an adapter.
    void open(bool legacy = false) {
        if (legacy) {
            usb->hidPresent = false;
            usb->legacyPresent = true;
            server.oldDongle = true;
        }
        ASSERT_EQ(server.OpenPort(), Successful);
    }
    // Runs `action` with `before` stored; expects it to return `returned`
    // and leave `stored` behind.
    template <class Action>
    void expectStored(Status before, Action&& action, Status returned, Status stored) {
        // The tests pass a starting status that differs from the expected one, so a builder that
        // stores nothing is caught and can't pass by luck.
        Access::status(server) = before;
        EXPECT_EQ(action(), returned);
        EXPECT_EQ(Access::status(server), stored);
    }
    // The value read is thrown away; only the returned and the stored status matter here.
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
        // get_Data itself returns the collapsed result, which is why it is ignored in favour of
        // getLastStatus().
        std::uint32_t v = 0;
        (void)server.get_Data(kind, kCommand, kSA, v);
        return server.getLastStatus();
    }
    Status writeLegacy(BusProtocol kind) {
        (void)server.put_Data(kind, kCommand, kSA, 1, false, 0);
        return server.getLastStatus();
    }
};

TEST_F(StoredStatus, HidReadBuildersStoreTheExchangesOutcome) {
    open();
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        for (const BusProtocol kind : kHidReads) {
            // Filled again for each kind, with more bytes than a word needs, so that no read
            // depends on what the one before it left.
            usb->readBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
            expectStored(Timeout, [&] { return readHid(withPec, kind); }, Successful, Successful);
        }
        // The exchange worked; only the code received did not match.
        for (const BusProtocol kind : kHidVerifiedReads) {
            // Data 0x42 with zeros where the code belongs, which does not match. The server prints
            // a message about it, so stdout is captured during the call.
            usb->readBytes = {0x42, 0x00, 0x00};
            ::testing::internal::CaptureStdout();
            expectStored(Timeout, [&] { return readHid(withPec, kind); }, BadPEC, Successful);
            (void)::testing::internal::GetCapturedStdout();
        }
        for (const BusProtocol kind : kRefusedByAll) {
            expectStored(Bundle, [&] { return readHid(withPec, kind); }, Failed, Failed);
        }
        // A write kind handed to the read builders is refused like an unknown one.
        expectStored(Bundle, [&] { return readHid(withPec, SendByte); }, Failed, Failed);
        // Now the exchange itself fails, not the choice of kind. The flag is restored because the
        // loop runs again for the other builder.
        usb->autoSuccess = false;
        expectStored(Successful, [&] { return readHid(withPec, ReadWriteWord); }, Failed, Failed);
        usb->autoSuccess = true;
    }
    // Automatic answers are turned off so that the scripted busy ones are used. There are enough
    // of them for the server to give up and report Timeout.
    usb->autoAnswer = false;
    for (int i = 0; i < 128; ++i) usb->scriptHidAnswer({0x02});  // busy throughout
    expectStored(Successful, [&] { return readHid(true, ReadWriteByteWithPEC); }, Timeout, Timeout);
}

TEST_F(StoredStatus, HidWriteBuildersStoreTheExchangesOutcome) {
    open();
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        for (const BusProtocol kind : kHidWrites) {
            expectStored(Timeout, [&] { return writeHid(withPec, kind); }, Successful, Successful);
        }
        for (const BusProtocol kind : kRefusedByAll) {
            expectStored(Successful, [&] { return writeHid(withPec, kind); }, Failed, Failed);
        }
        // The reverse of the check for the read builders: a read kind is refused by both write
        // builders.
        expectStored(Successful, [&] { return writeHid(withPec, ReceiveByte); }, Failed, Failed);
        usb->autoSuccess = false;
        expectStored(Successful, [&] { return writeHid(withPec, ReadWriteByte); }, Failed, Failed);
        usb->autoSuccess = true;
    }
    ASSERT_FALSE(server.setBundle(true));
    // With bundling on, the write waits in the batch and Bundle is its outcome. This stays last,
    // as any later write in the test would join the batch too.
    expectStored(Successful, [&] { return writeHid(false, ReadWriteByte); }, Bundle, Bundle);
}

// A flush that fails before a write is stored as Failed.
TEST_F(StoredStatus, FailedFlushBeforeAWriteIsStoredAsFailed) {
    open();
    ASSERT_FALSE(server.setBundle(true));
    // Fills the batch with 29 small writes, each of which still joins it. The word write that
    // follows no longer fits, so the batch has to be sent first.
    for (int i = 0; i < 29; ++i) {
        ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    }
    // Set only after the batch is filled, so the first exchange to fail is the flush that the next
    // write forces.
    usb->autoSuccess = false;
    expectStored(Successful, [&] { return writeHid(false, ReadWriteWord); }, Failed, Failed);
}

TEST_F(StoredStatus, LegacyBuildersStoreTheTransactionsOutcome) {
    open(true);
    for (const BusProtocol kind : kLegacyReads) {
        // Two bytes are enough for a word, the widest data these kinds are given here.
        usb->readBytes = {0x11, 0x22};
        expectStored(Timeout, [&] { return readLegacy(kind); }, Successful, Successful);
    }
    for (const BusProtocol kind : kLegacyWrites) {
        expectStored(Timeout, [&] { return writeLegacy(kind); }, Successful, Successful);
    }
    for (const BusProtocol kind : kRefusedByAll) {
        expectStored(Successful, [&] { return readLegacy(kind); }, Failed, Failed);
        expectStored(Successful, [&] { return writeLegacy(kind); }, Failed, Failed);
    }
    expectStored(Successful, [&] { return readLegacy(SendByte); }, Failed, Failed);
    expectStored(Successful, [&] { return writeLegacy(ReceiveByte); }, Failed, Failed);

    failFirstFrame(*usb);
    expectStored(Successful, [&] { return readLegacy(ReadWriteWord); }, Failed, Failed);
    // Installed again because the earlier hook has already used up its one failing frame.
    failFirstFrame(*usb);
    expectStored(Successful, [&] { return writeLegacy(ReadWriteExtended); }, Failed, Failed);
    // Removes the hook, so that later frames would get the fake's usual answers again.
    usb->onWrite = nullptr;
}

TEST_F(StoredStatus, LegacyBlockBuildersStoreFailures) {
    open(true);
    const std::array<std::uint8_t, 300> data{};
    const auto writeBlock = [&](std::int32_t n, std::span<const std::uint8_t> bytes) {
        // The count and the span are copied because they are parameters of the outer lambda and
        // are gone when the inner one runs; the server and the key constants need no copy.
        return [&, n, bytes] {
            (void)server.put_Block(kCommand, kSA, n, bytes, false);
            return server.getLastStatus();
        };
    };
    const std::span<const std::uint8_t> two = std::span(data).first(2);
    // Three ways for the count to be wrong: more than the two bytes given, one byte from an empty
    // span, and 256, which a one-byte count can't hold even though 300 bytes are available.
    expectStored(Successful, writeBlock(3, two), Failed, Failed);
    expectStored(Successful, writeBlock(1, {}), Failed, Failed);
    expectStored(Successful, writeBlock(256, data), Failed, Failed);
    // Count and data agree this time, so the failure comes from the transaction itself.
    failFirstFrame(*usb);
    expectStored(Successful, writeBlock(2, two), Failed, Failed);
    usb->onWrite = nullptr;

    // A count larger than the room.
    std::array<std::uint8_t, 2> room{};
    std::int32_t n = 0;
    // The device announces three bytes, but the caller has room for two.
    usb->readBytes = {3, 0xA1, 0xA2, 0xA3};
    expectStored(Successful,
                 [&] {
                     (void)server.get_Block(false, kCommand, kSA, n, room);
                     return server.getLastStatus();
                 },
                 Failed, Failed);
}

// Where a builder finds no open handle it returns NoUSB and stores nothing.
TEST(StoredStatusHandles, MissingReadHandleKeepsTheStoredStatus) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    // The first round uses a server that was never opened, the second one whose open failed at the
    // read pipe. Both must behave alike.
    for (const bool opened : {false, true}) {
        if (opened) {
            usb->failPipeHid = 1;  // the read handle holds -1
            ASSERT_EQ(server.OpenPort(), NoUSB);
        }
        Access::status(server) = Timeout;
        std::uint32_t v = 7;
        EXPECT_EQ(server.buildReadHID(ReadWriteByte, kCommand, kSA, v, 0), NoUSB);
        EXPECT_EQ(server.buildReadHIDwithPEC(ReadWriteByte, kCommand, kSA, v, 0), NoUSB);
        EXPECT_EQ(server.buildWriteHID(ReadWriteWord, 0x126, kSA, 1, false), NoUSB);
        EXPECT_EQ(server.buildWriteHIDwithPEC(SendByte, kCommand, kSA, 1, false), NoUSB);
        // Checked once after all four calls: Timeout can only still be here if none of them stored
        // its NoUSB.
        EXPECT_EQ(Access::status(server), Timeout) << opened;
    }
}

// The legacy builders do store NoUSB.
TEST(StoredStatusHandles, LegacyBuildersStoreNoUsb) {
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
    for (const auto& action : actions) {
        // Reset before each action, so every one has to store NoUSB itself and can't inherit it
        // from the action before.
        Access::status(server) = Successful;
        action();
        EXPECT_EQ(server.getLastStatus(), NoUSB);
        EXPECT_EQ(Access::status(server), NoUSB);
    }
    // The missing handle is noticed before the USB layer is used, so the fake has recorded no
    // call.
    EXPECT_TRUE(usb->calls().empty());
}

// The long block read and the scaled reads store the status of the
// transaction that decided their result.
TEST(StoredStatusOperations, FailedScaledReadIsStoredAsFailed) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
    // Turned off after the open, so that only the read fails.
    usb->autoSuccess = false;
    double val = 0;
    std::uint32_t raw = 0;
    EXPECT_EQ(server.get_Literal(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(Access::status(server), Failed);
}

TEST(StoredStatusOperations, LongBlockReadWithABadPecStoresBadPec) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
    // Makes the block read ask for a code and compare it; without this the zero after the data
    // would not be checked.
    server.setPecOption(1);
    usb->readBytes = {1, 0x42, 0x00};  // count, data, a code that cannot match
    std::array<std::uint8_t, 4> data{};
    std::int32_t n = 0;
    // The caller gets the collapsed Failed, while both records keep BadPEC. The HID read builders
    // differ: after a mismatch they return BadPEC but store Successful.
    EXPECT_EQ(server.get_LongBlock(0xD4, kSA, n, data), Failed);
    EXPECT_EQ(server.getLastStatus(), BadPEC);
    EXPECT_EQ(Access::status(server), BadPEC);
}

}  // namespace
}  // namespace Korvane::Ravlon
