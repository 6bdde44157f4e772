// Opening, resetting and closing the adapter; the open on demand of a
// guarded operation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;

struct Connection : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    // The handle of each call of `kind`, in order.
    std::vector<std::intptr_t> handlesOf(Kind kind) const {
        std::vector<std::intptr_t> handles;
        for (const auto& c : usb->calls()) {
            if (c.kind == kind) handles.push_back(c.handle);
        }
        return handles;
    }
    // A handle an open handed out: neither 0 ("never opened") nor -1.
    static bool opened(std::intptr_t handle) { return handle != 0 && handle != -1; }
    // Runs one word read and returns the handles its frame was written to and
    // its answer read from.
    std::pair<std::intptr_t, std::intptr_t> handlesOfOneRead() {
        usb->clearCalls();
        std::uint32_t value = 0;
        EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
        const auto writes = handlesOf(Kind::Write);
        const auto reads = handlesOf(Kind::Read);
        EXPECT_EQ(writes.size(), 1u);
        EXPECT_FALSE(reads.empty());
        return {writes.empty() ? 0 : writes[0], reads.empty() ? 0 : reads[0]};
    }
};

TEST_F(Connection, NewServerTouchesNoAdapterAndHoldsZeroHandles) {
    EXPECT_TRUE(usb->calls().empty());
    EXPECT_FALSE(server.getHID());
    EXPECT_FALSE(server.oldDongle);
    // Handles of 0 ("never opened") do not open on demand, and disposal hands
    // them on as they are.
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_TRUE(usb->calls().empty());
    server.Dispose();
    EXPECT_EQ(handlesOf(Kind::Close), (std::vector<std::intptr_t>{0, 0}));
}

TEST_F(Connection, OpensHidAdapterAndTakesReportLengths) {
    usb->inReportLength = 65;
    usb->outReportLength = 66;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(server.getHID());
    const auto calls = usb->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].text, "hid-adapter|PIPE00");
    EXPECT_EQ(calls[2].text, "hid-adapter|PIPE01");
    EXPECT_EQ(calls[3].kind, Kind::GetReportBufLen);
    const std::intptr_t readPipe = calls[3].handle;  // the lengths are asked of the read pipe
    EXPECT_TRUE(opened(readPipe));

    // The exchange writes reports of the output length to the write pipe and
    // reads reports of the input length from the read pipe.
    usb->clearCalls();
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
    const auto exchanged = usb->calls();
    ASSERT_EQ(exchanged.size(), 2u);
    EXPECT_EQ(exchanged[0].kind, Kind::Write);
    EXPECT_TRUE(opened(exchanged[0].handle));
    EXPECT_NE(exchanged[0].handle, readPipe);
    EXPECT_EQ(exchanged[0].length, 66u);
    EXPECT_EQ(exchanged[1].kind, Kind::Read);
    EXPECT_EQ(exchanged[1].handle, readPipe);
    EXPECT_EQ(exchanged[1].length, 65u);
}

TEST_F(Connection, NoAdapterWithoutLegacyPermissionTriesHidOnly) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    EXPECT_FALSE(server.getHID());
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
    EXPECT_EQ(usb->count(Kind::OpenLegacy), 0u);
}

TEST_F(Connection, LegacyAdapterTakesNoReportLengthsAndMovesEightByteFrames) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    server.oldDongle = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
    EXPECT_EQ(usb->count(Kind::GetReportBufLen), 0u);
    usb->clearCalls();
    ASSERT_EQ(server.put_Data(ReadWriteByte, 0x01, 0xB0, 0x80, false, 0), Successful);
    const auto writes = usb->calls();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].kind, Kind::Write);
    EXPECT_EQ(writes[0].length, 8u);
}

// Report lengths stay as stored while the legacy adapter is open; the legacy
// exchange never uses them, so no seam shows them and the test reads them.
TEST_F(Connection, LegacyAdapterKeepsReportLengths) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    RavlonTestAccess::inReportLength(server) = 7;
    server.oldDongle = true;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(RavlonTestAccess::inReportLength(server), 7u);
}

TEST_F(Connection, LegacyWritePipeIsOpenedEvenWhenReadPipeFails) {
    usb->hidPresent = false;
    usb->legacyPresent = true;
    usb->failPipeLegacy = 1;
    server.oldDongle = true;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    std::vector<std::string> pipes;
    for (const auto& c : usb->calls()) {
        if (c.kind == Kind::OpenFile) pipes.push_back(c.text);
    }
    EXPECT_EQ(pipes, (std::vector<std::string>{"legacy-adapter|PIPE00", "legacy-adapter|PIPE01"}));
    // The read pipe holds -1, the write pipe its handle: disposal closes the
    // write pipe only.
    usb->clearCalls();
    server.Dispose();
    const auto closed = handlesOf(Kind::Close);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(opened(closed[0]));
}

TEST_F(Connection, PartialHidOpenKeepsReadPipeAndFallsBackToLegacy) {
    usb->failPipeHid = 2;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    // The read pipe stays open (a read does not open on demand and reads its
    // answer there), the write pipe holds -1 (the frame is written to -1).
    usb->clearCalls();
    std::uint32_t value = 0;
    (void)server.get_Data(ReadWriteWord, 0x21, 0xB0, value);
    EXPECT_EQ(usb->count(Kind::OpenHID), 0u);
    const auto writes = handlesOf(Kind::Write);
    ASSERT_FALSE(writes.empty());
    for (const auto handle : writes) EXPECT_EQ(handle, -1);
    const auto reads = handlesOf(Kind::Read);
    ASSERT_FALSE(reads.empty());
    EXPECT_TRUE(opened(reads[0]));

    usb->legacyPresent = true;
    server.oldDongle = true;
    EXPECT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
}

TEST_F(Connection, SecondOpenForgetsFirstHandlesWithoutClosing) {
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto first = handlesOfOneRead();
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto second = handlesOfOneRead();
    EXPECT_NE(second.first, first.first);
    EXPECT_NE(second.second, first.second);
    EXPECT_EQ(usb->count(Kind::Close), 0u);
}

TEST_F(Connection, DisposeClosesEachHandleOnceWriteFirst) {
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto [writeHandle, readHandle] = handlesOfOneRead();
    usb->clearCalls();
    server.Dispose();
    server.Dispose();
    const auto calls = usb->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::Close);
    EXPECT_EQ(calls[0].handle, writeHandle);
    EXPECT_EQ(calls[1].handle, readHandle);
    // Both handles hold -1 now: the next operation opens on demand.
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

TEST(ConnectionLifetime, DestructorAfterDisposeClosesNothingMore) {
    auto usb = std::make_shared<FakeUsbIo>();
    {
        Ravlon server(usb);
        ASSERT_EQ(server.OpenPort(), Successful);
        server.Dispose();
    }
    EXPECT_EQ(usb->count(Kind::Close), 2u);
}

TEST(ConnectionLifetime, NeverOpenedServerPassesZeroHandlesOnDisposal) {
    auto usb = std::make_shared<FakeUsbIo>();
    {
        Ravlon server(usb);
        server.Dispose();
        // Disposed, the handles hold -1: an operation opens on demand, and
        // the destructor closes what that opened.
        const auto calls = usb->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].handle, 0);
        EXPECT_EQ(calls[1].handle, 0);
        usb->clearCalls();
        EXPECT_EQ(server.get_Status(), Successful);
        EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
    }
    EXPECT_EQ(usb->count(Kind::Close), 2u);
}

TEST_F(Connection, ResetForgetsHandlesAndKeepsTheRest) {
    ASSERT_EQ(server.OpenPort(), Successful);
    usb->clearCalls();
    EXPECT_EQ(server.Reset(), Successful);
    EXPECT_TRUE(server.getHID());
    EXPECT_TRUE(usb->calls().empty());
    // Forgotten (-1), not closed: disposal closes nothing, and the next
    // operation opens on demand.
    server.Dispose();
    EXPECT_EQ(usb->count(Kind::Close), 0u);
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
}

// The guard opens only when the tested handle holds -1.
TEST_F(Connection, GuardOpensOnDemandOnlyFromMinusOne) {
    std::uint32_t value = 0;
    // Never opened (0): no open; the read meets the closed handle itself.
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_EQ(usb->count(Kind::OpenHID), 0u);
    EXPECT_EQ(usb->count(Kind::Write), 0u);

    (void)server.Reset();
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);

    // Read open, write -1 (the write pipe failed to open): a read does not
    // reopen, a write does. (The read's frame then meets the closed write
    // pipe; only the open counts.)
    usb->failPipeHid = 2;
    EXPECT_EQ(server.OpenPort(), NoUSB);
    usb->failPipeHid = 0;
    (void)server.get_Data(ReadWriteWord, 0x21, 0xB0, value);
    EXPECT_EQ(usb->count(Kind::OpenHID), 2u);
    EXPECT_EQ(server.put_Data(ReadWriteWord, 0x21, 0xB0, 0x1234, false, 0), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 3u);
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
    usb->autoSuccess = true;
    // BadPEC: the PEC byte read does not match.
    usb->readBytes = {0x34, 0x12, 0x00};
    EXPECT_EQ(server.get_Data(ReadWriteWordWithPEC, 0x21, 0xB0, value), Failed);
    // A failure raised inside the exchange becomes Failed, and the lock is
    // released: the next operation proceeds.
    usb->onWrite = [](const std::vector<std::uint8_t>&) { throw 42; };
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    usb->onWrite = nullptr;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Successful);

    // A failed open on demand: the work does not run.
    usb->hidPresent = false;
    server.Reset();
    usb->clearCalls();
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x21, 0xB0, value), Failed);
    EXPECT_EQ(usb->count(Kind::OpenHID), 2u);
}

TEST(DefaultUsbIo, DefaultConstructedServerFindsNoAdapterUntilReplaced) {
    Ravlon plain;
    EXPECT_EQ(plain.OpenPort(), NoUSB);

    auto usb = std::make_shared<FakeUsbIo>();
    setDefaultUsbIo(usb);
    Ravlon replaced;
    EXPECT_EQ(replaced.OpenPort(), Successful);
    EXPECT_EQ(plain.OpenPort(), NoUSB);
    setDefaultUsbIo(nullptr);
}

}  // namespace
}  // namespace Korvane::Ravlon
