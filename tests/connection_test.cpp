// Opening, resetting and closing the adapter; the open on demand of a
// guarded operation.
#include <gtest/gtest.h>

#include <memory>

#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Access = RavlonTestAccess;

// Fixture that gives each test a fresh fake adapter and a server built on it. The tests steer the
// fake through its switches and read back its call log, while Access reaches the server's handles
// and report lengths. `usb` must stay declared before `server`, because members are initialised in
// that order and `server` takes the pointer.
struct Connection : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
};

TEST_F(Connection, NewServerTouchesNoAdapterAndHoldsZeroHandles) {
    EXPECT_TRUE(usb->calls().empty());
    // A new server's handles hold 0, not the -1 that Reset and Dispose leave behind. The guard and
    // Dispose treat the two values differently, as later tests show.
    EXPECT_EQ(Access::readHandle(server), 0);
    EXPECT_EQ(Access::writeHandle(server), 0);
    EXPECT_FALSE(server.getHID());
    EXPECT_FALSE(server.oldDongle);
}

TEST_F(Connection, OpensHidAdapterAndTakesReportLengths) {
    // The two lengths differ so that swapping them would fail the test.
    usb->inReportLength = 65;
    usb->outReportLength = 66;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(server.getHID());
    EXPECT_EQ(Access::inReportLength(server), 65u);
    EXPECT_EQ(Access::outReportLength(server), 66u);
    const auto calls = usb->calls();
    // The last three calls are the read pipe, the write pipe and the length query. The query uses
    // the read handle, so it can only follow the opening of that pipe.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].text, "hid-adapter|PIPE00");
    EXPECT_EQ(calls[2].text, "hid-adapter|PIPE01");
    EXPECT_EQ(calls[3].kind, Kind::GetReportBufLen);
    EXPECT_EQ(calls[3].handle, Access::readHandle(server));
}

TEST_F(Connection, NoAdapterWithoutLegacyPermissionTriesHidOnly) {
    usb->hidPresent = false;
    // A legacy adapter is there to be found, but oldDongle is still false, so OpenPort never looks
    // for it.
    usb->legacyPresent = true;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_FALSE(server.getHID());
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
    EXPECT_EQ(usb->count(Kind::OpenLegacy), 0u);
}

TEST_F(Connection, LegacyAdapterKeepsReportLengths) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    // 7 is a marker: a legacy open makes no length query, so whatever the field held before must
    // survive.
    Access::inReportLength(server) = 7;
    server.oldDongle = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
    EXPECT_EQ(Access::inReportLength(server), 7u);
    EXPECT_EQ(usb->count(Kind::GetReportBufLen), 0u);
}

TEST_F(Connection, LegacyWritePipeIsOpenedEvenWhenReadPipeFails) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    usb->failPipeLegacy = 1;
    server.oldDongle = true;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_EQ(Access::readHandle(server), -1);
    EXPECT_NE(Access::writeHandle(server), -1);
}

TEST_F(Connection, PartialHidOpenKeepsReadPipeAndFallsBackToLegacy) {
    // Makes the second pipe, the write pipe, fail. OpenPort then reports NoUSB although the read
    // handle stays open.
    usb->failPipeHid = 2;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_NE(Access::readHandle(server), -1);
    EXPECT_EQ(Access::writeHandle(server), -1);

    // hidPresent is left untouched, so ending on the legacy adapter shows that a HID open which
    // gets only one pipe counts as failed.
    usb->legacyPresent = true;
    server.oldDongle = true;
    EXPECT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
}

TEST_F(Connection, SecondOpenForgetsFirstHandlesWithoutClosing) {
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto first = Access::readHandle(server);
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_NE(Access::readHandle(server), first);
    EXPECT_EQ(usb->count(Kind::Close), 0u);
}

TEST_F(Connection, DisposeClosesEachHandleOnceWriteFirst) {
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto readHandle = Access::readHandle(server);
    const auto writeHandle = Access::writeHandle(server);
    // Drops the calls made by OpenPort, so the log holds closes alone. Two Dispose calls leave two
    // entries, because the first sets the handles to -1 and the second then has nothing to close.
    usb->clearCalls();
    server.Dispose();
    server.Dispose();
    const auto calls = usb->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handle, writeHandle);
    EXPECT_EQ(calls[1].handle, readHandle);
    EXPECT_EQ(Access::readHandle(server), -1);
}

TEST(ConnectionLifetime, DestructorAfterDisposeClosesNothingMore) {
    auto usb = std::make_shared<FakeUsbIo>();
    {
        Ravlon server(usb);
        ASSERT_EQ(server.OpenPort(), Successful);
        server.Dispose();
    }
    // Counted after the inner block, when the destructor has run too: one close for each pipe,
    // both from Dispose.
    EXPECT_EQ(usb->count(Kind::Close), 2u);
}

TEST(ConnectionLifetime, NeverOpenedServerPassesZeroHandlesOnDisposal) {
    auto usb = std::make_shared<FakeUsbIo>();
    {
        Ravlon server(usb);
        // Only -1 marks a handle as already closed, so the initial zeros are passed on to the
        // close call before both fields become -1.
        server.Dispose();
        EXPECT_EQ(Access::readHandle(server), -1);
        EXPECT_EQ(Access::writeHandle(server), -1);
    }
    const auto calls = usb->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handle, 0);
    EXPECT_EQ(calls[1].handle, 0);
}

TEST_F(Connection, ResetForgetsHandlesAndKeepsTheRest) {
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(server.Reset(), Successful);
    EXPECT_EQ(Access::readHandle(server), -1);
    EXPECT_EQ(Access::writeHandle(server), -1);
    // Reset changes the handles alone, so the adapter kind found by the last open is still
    // reported.
    EXPECT_TRUE(server.getHID());
    EXPECT_EQ(usb->count(Kind::Close), 0u);
}

// The guard opens only when the tested handle holds -1.
TEST_F(Connection, GuardOpensOnDemandOnlyFromMinusOne) {
    std::uint32_t value = 0;
    // Never opened (0): no open; the read meets the closed handle itself.
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_EQ(usb->count(Kind::OpenHID), 0u);
    EXPECT_EQ(usb->count(Kind::Write), 0u);

    // Turns the handles from 0 into -1, the value that makes the guard open the adapter.
    server.Reset();
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);

    // Read open, write -1: a read does not reopen, a write does.
    // (The read's frame then meets the closed write pipe; only the open counts.)
    Access::writeHandle(server) = -1;
    (void)server.get_Data(ReadWriteWord, 0x21, 0xB0, value);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
    // A write tests the write handle, a read the read handle. The open takes place before the
    // frame is sent, so this write succeeds.
    EXPECT_EQ(server.put_Data(ReadWriteWord, 0x21, 0xB0, 0x1234, false, 0), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 2u);
}

TEST_F(Connection, GuardCollapsesResultsAndFailedOpens) {
    std::uint32_t value = 0;
    ASSERT_EQ(server.OpenPort(), Successful);
    // Bundle: a batched write is reported as Successful.
    server.setBundle(true);
    EXPECT_EQ(server.put_Data(ReadWriteWord, 0x21, 0xB0, 0x1234, true, 0), Successful);
    server.setBundle(false);
    // Failed: the adapter reports failure.
    usb->autoSuccess = false;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    // Restored so that the next failure can come from the PEC byte alone.
    usb->autoSuccess = true;
    // BadPEC: the PEC byte read does not match.
    usb->readBytes = {0x34, 0x12, 0x00};
    // 0x34 and 0x12 are the data word, low byte first, and 0x00 stands where the PEC is expected.
    // The caller sees Failed, not BadPEC.
    EXPECT_EQ(server.get_Data(ReadWriteWordWithPEC, 0x21, 0xB0, value), Failed);
    // A failure raised inside the exchange becomes Failed, and the lock is
    // released: the next operation proceeds.
    usb->onWrite = [](const std::vector<std::uint8_t>&) { throw 42; };
    // The thrown value is an int, so a handler for std::exception alone would let it escape from
    // get_Data.
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    usb->onWrite = nullptr;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);

    // A failed open on demand: the work does not run.
    usb->hidPresent = false;
    // Without this the handles from the earlier open would still be in use, and the missing
    // adapter would go unnoticed.
    server.Reset();
    usb->clearCalls();
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    // A failed open leaves the guard's condition in place, so each of the two reads tries again:
    // two opens, no writes.
    EXPECT_EQ(usb->count(Kind::OpenHID), 2u);
}

TEST(DefaultUsbIo, DefaultConstructedServerFindsNoAdapterUntilReplaced) {
    Ravlon plain;
    EXPECT_EQ(plain.OpenPort(), NoUSB);

    auto usb = std::make_shared<FakeUsbIo>();
    setDefaultUsbIo(usb);
    Ravlon replaced;
    EXPECT_EQ(replaced.OpenPort(), Successful);
    // The default is taken at construction: `plain` keeps what it was built with, and replacing
    // the default affects only servers made afterwards.
    EXPECT_EQ(plain.OpenPort(), NoUSB);
    // The default is shared by the whole process, so the fake is withdrawn before other tests run.
    setDefaultUsbIo(nullptr);
}

}  // namespace
}  // namespace Korvane::Ravlon
