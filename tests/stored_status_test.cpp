// The status a builder stores in the server object besides returning it: set
// to the transaction's outcome, kept where a builder finds no handle, and
// Successful after a read whose code only failed the comparison. The stored
// status has no public reader (callers see the returned status and
// getLastStatus()), so it is read through the test access class.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using Access = RavlonTestAccess;
using testing::FakeUsbIo;

constexpr std::uint16_t kSA = 0xB0;
constexpr std::uint16_t kCommand = 0x20;

enum class Adapter { Hid, Legacy };

struct StoredCase {
    const char* name;
    Adapter adapter;
    std::function<void(FakeUsbIo&)> arrange;   // the fake's behaviour for the action
    Status before;                             // stored before the action
    std::function<Status(Ravlon&)> action;     // returns what the builder returned
    Status returned;
    Status stored;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

void nothing(FakeUsbIo&) {}
void failing(FakeUsbIo& usb) { usb.autoSuccess = false; }
void busy(FakeUsbIo& usb) {
    usb.autoAnswer = false;
    for (int i = 0; i < 128; ++i) usb.scriptHidAnswer({0x02});
}
// The adapter answers the first frame with its success bit clear.
void firstFrameFails(FakeUsbIo& usb) {
    usb.onWrite = [&usb, seen = 0](const std::vector<std::uint8_t>& written) mutable {
        if (++seen == 1) usb.scriptRead({static_cast<std::uint8_t>(written[0] & 0xE0)});
    };
}

Status readHid(Ravlon& s, BusProtocol kind) {
    std::uint32_t v = 0;
    return s.buildReadHID(kind, kCommand, kSA, v, 0);
}
Status readLegacy(Ravlon& s, BusProtocol kind) {
    std::uint32_t v = 0;
    (void)s.get_Data(kind, kCommand, kSA, v);
    return s.getLastStatus();
}
Status writeLegacy(Ravlon& s, BusProtocol kind) {
    (void)s.put_Data(kind, kCommand, kSA, 1, false, 0);
    return s.getLastStatus();
}

const StoredCase kCases[] = {
    {"HidReadSucceeds", Adapter::Hid, nothing, Timeout,
     [](Ravlon& s) { return readHid(s, ReadWriteWord); }, Successful, Successful},
    {"HidReadRefusesAKind", Adapter::Hid, nothing, Bundle,
     [](Ravlon& s) { return readHid(s, SendByte); }, Failed, Failed},
    {"HidReadFails", Adapter::Hid, failing, Successful,
     [](Ravlon& s) { return readHid(s, ReadWriteWord); }, Failed, Failed},
    {"HidReadTimesOut", Adapter::Hid, busy, Successful,
     [](Ravlon& s) { return readHid(s, ReadWriteByteWithPEC); }, Timeout, Timeout},
    // The exchange worked; only the code received did not match.
    {"HidReadGetsABadPec", Adapter::Hid,
     [](FakeUsbIo& usb) { usb.readBytes = {0x42, 0x00}; }, Timeout,
     [](Ravlon& s) {
         ::testing::internal::CaptureStdout();
         const Status r = readHid(s, ReadWriteByteWithPEC);
         (void)::testing::internal::GetCapturedStdout();
         return r;
     },
     BadPEC, Successful},
    {"HidWriteSucceeds", Adapter::Hid, nothing, Timeout,
     [](Ravlon& s) { return s.buildWriteHID(ReadWriteByte, kCommand, kSA, 1, false); },
     Successful, Successful},
    {"HidWriteRefusesAKind", Adapter::Hid, nothing, Successful,
     [](Ravlon& s) { return s.buildWriteHIDwithPEC(ReceiveByte, kCommand, kSA, 1, false); },
     Failed, Failed},
    {"HidWriteFails", Adapter::Hid, failing, Successful,
     [](Ravlon& s) { return s.buildWriteHID(ReadWriteByte, kCommand, kSA, 1, false); }, Failed,
     Failed},
    {"HidWriteJoinsTheBatch", Adapter::Hid, nothing, Successful,
     [](Ravlon& s) {
         (void)s.setBundle(true);
         return s.buildWriteHID(ReadWriteByte, kCommand, kSA, 1, false);
     },
     Bundle, Bundle},
    {"LegacyReadSucceeds", Adapter::Legacy, nothing, Timeout,
     [](Ravlon& s) { return readLegacy(s, ReadWriteByte); }, Successful, Successful},
    {"LegacyReadRefusesAKind", Adapter::Legacy, nothing, Successful,
     [](Ravlon& s) { return readLegacy(s, SendByte); }, Failed, Failed},
    {"LegacyWriteRefusesAKind", Adapter::Legacy, nothing, Successful,
     [](Ravlon& s) { return writeLegacy(s, ReceiveByte); }, Failed, Failed},
    {"LegacyReadsFirstFrameFails", Adapter::Legacy, firstFrameFails, Successful,
     [](Ravlon& s) { return readLegacy(s, ReadWriteWord); }, Failed, Failed},
    {"LegacyWritesFirstFrameFails", Adapter::Legacy, firstFrameFails, Successful,
     [](Ravlon& s) { return writeLegacy(s, ReadWriteExtended); }, Failed, Failed},
    {"LegacyBlockWriteRefusesALength", Adapter::Legacy, nothing, Successful,
     [](Ravlon& s) {
         const std::array<std::uint8_t, 2> data{1, 2};
         (void)s.put_Block(kCommand, kSA, 3, data, false);
         return s.getLastStatus();
     },
     Failed, Failed},
    {"LegacyBlockReadOverflows", Adapter::Legacy,
     [](FakeUsbIo& usb) { usb.readBytes = {3, 0xA1, 0xA2, 0xA3}; }, Successful,
     [](Ravlon& s) {
         std::array<std::uint8_t, 2> data{};
         std::int32_t n = 0;
         (void)s.get_Block(false, kCommand, kSA, n, data);
         return s.getLastStatus();
     },
     Failed, Failed},
};

struct StoredStatus : ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredStatus, BuilderStoresWhatItReturns) {
    const StoredCase& c = GetParam();
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    if (c.adapter == Adapter::Legacy) {
        usb->hidPresent = false;
        usb->legacyPresent = true;
        server.oldDongle = true;
    }
    ASSERT_EQ(server.OpenPort(), Successful);
    c.arrange(*usb);
    Access::status(server) = c.before;
    EXPECT_EQ(c.action(server), c.returned);
    EXPECT_EQ(Access::status(server), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Builders, StoredStatus, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush that fails before a write is stored as Failed, and the write's own
// status then replaces it once it joins the fresh batch.
TEST(StoredStatusBatch, FailedFlushBeforeAWriteIsStoredAsFailed) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_FALSE(server.setBundle(true));
    for (int i = 0; i < 29; ++i) {
        ASSERT_EQ(server.buildWriteHID(SendControlByte, 0, 0x10, 0, false), Bundle);
    }
    usb->autoSuccess = false;
    EXPECT_EQ(server.buildWriteHID(ReadWriteWord, kCommand, kSA, 1, false), Failed);
    EXPECT_EQ(Access::status(server), Failed);
}

// Where a builder finds no open handle it returns NoUSB and stores nothing.
TEST(StoredStatusHandles, MissingReadHandleKeepsTheStoredStatus) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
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
        Access::status(server) = Successful;
        action();
        EXPECT_EQ(server.getLastStatus(), NoUSB);
        EXPECT_EQ(Access::status(server), NoUSB);
    }
    EXPECT_TRUE(usb->calls().empty());
}

// The long block read and the scaled reads store the status of the
// transaction that decided their result.
TEST(StoredStatusOperations, FailedScaledReadIsStoredAsFailed) {
    auto usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    ASSERT_EQ(server.OpenPort(), Successful);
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
    server.setPecOption(1);
    usb->readBytes = {1, 0x42, 0x00};  // count, data, a code that cannot match
    std::array<std::uint8_t, 4> data{};
    std::int32_t n = 0;
    EXPECT_EQ(server.get_LongBlock(0xD4, kSA, n, data), Failed);
    EXPECT_EQ(server.getLastStatus(), BadPEC);
    EXPECT_EQ(Access::status(server), BadPEC);
}

}  // namespace
}  // namespace Korvane::Ravlon
