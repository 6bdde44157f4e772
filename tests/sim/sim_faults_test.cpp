// Fault injection of the simulated adapter and how answers travel through
// its pipes: busy and stale answers, lost frames, short writes and reads, an
// unplugged adapter, legacy answers in pieces, report lengths.
#include <gtest/gtest.h>

#include "support/SimDriver.h"

namespace Korvane::Ravlon::testing {
namespace {

// Both drivers talk to one adapter and so to the same device and bus. HID reports received here
// start with the report id, so the frame's first byte is at index 1 and the data of pair k at 2k +
// 1; legacy answers have no such byte.
class SimFaultsTest : public ::testing::Test {
protected:
    SimFaultsTest() : sim(AdapterPresence::Both) {
        dev = sim.addPmbusDevice(0xB0);
        dev->defineWord(0x21, 0x0266);
    }
    // A word read of 0x21, stamped with `seq`.
    static std::vector<std::uint8_t> wordRead(std::uint8_t seq) {
        return frameOf({{SW, 0xB0}, {W, 0x21}, {SW, 0xB1}, {RA, 0}, {RNP, 0}}, seq);
    }
    // Writes 0x2211, low byte first. The value differs from the initial 0x0266, so a test can tell
    // whether the frame was executed.
    static std::vector<std::uint8_t> wordWrite(std::uint8_t seq) {
        return frameOf({{SW, 0xB0}, {W, 0x21}, {W, 0x11}, {WP, 0x22}}, seq);
    }

    SimulatedAdapter sim;
    SimDriver hid{sim};
    SimDriver legacy{sim, false};
    std::shared_ptr<PmbusDevice> dev;
};

TEST_F(SimFaultsTest, StaleThenBusyReportsPrecedeTheAnswer) {
    sim.setStaleAnswers(1);
    sim.setBusyAnswers(2);
    hid.send(wordRead(3));
    const auto stale = hid.receive();
    // 2 << 5 | 1 = 0x41: the stale report carries the sequence number before the one just sent,
    // which is how a host can tell it apart.
    EXPECT_EQ(stale[1], 0x41) << "sequence 2, not busy, success";
    EXPECT_EQ(stale[9], 0xEE) << "carrying some earlier exchange's bytes";
    // 3 << 5 | 2 = 0x62: the right sequence number, with the busy bit set and the success bit
    // clear.
    EXPECT_EQ(hid.receive()[1], 0x62);
    EXPECT_EQ(hid.receive()[1], 0x62);
    const auto answer = hid.receive();
    EXPECT_EQ(answer[1], 0x61);
    EXPECT_EQ(answer[9], 0x66);
    // The two pipes differ when nothing is pending: HID repeats its last report, while the legacy
    // pipe below returns no bytes.
    EXPECT_EQ(hid.receive(), answer) << "nothing pending: the last report again";

    // Legacy answers come as a byte stream: 8 bytes per report.
    sim.setStaleAnswers(0);
    sim.setBusyAnswers(1);
    legacy.send(frameOf({{SW, 0xB0}, {W, 0x21}}, 6));
    EXPECT_EQ(legacy.receive()[0], 0xC2);
    EXPECT_EQ(legacy.receive()[0], 0xC1);
    EXPECT_TRUE(legacy.receive().empty());
}

TEST_F(SimFaultsTest, LostFrameIsNotExecutedAndNeverAnswered) {
    sim.dropNextAnswers(1);
    // All 65 bytes are reported as written, so the sender cannot see the loss from the write
    // itself.
    EXPECT_EQ(hid.send(wordWrite(5)), 65u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hid.receive()[1], 0xA2) << "busy, sequence 5";
    EXPECT_EQ(dev->value(0x21), 0x0266);
    EXPECT_EQ(sim.framesExecuted(), 0u);

    sim.dropNextAnswers(1);
    legacy.send(frameOf({{SW, 0xB0}, {W, 0x21}}));
    // A lost legacy frame gives silence, where HID keeps reporting busy.
    EXPECT_TRUE(legacy.receive().empty());

    hid.send(wordWrite(6));
    EXPECT_EQ(hid.receive()[1], 0xC1) << "only the next frames are lost";
}

TEST_F(SimFaultsTest, ShortWriteReportsOneByteLessAndExecutesNothing) {
    sim.shortenNextWrites(1);
    // One byte short of the 65-byte report, and the frame is dropped as a whole instead of being
    // run in part.
    EXPECT_EQ(hid.send(wordWrite(0)), 64u);
    EXPECT_EQ(dev->value(0x21), 0x0266);
    EXPECT_EQ(hid.send(wordWrite(1)), 65u);
    EXPECT_EQ(dev->value(0x21), 0x2211);
}

TEST_F(SimFaultsTest, ShortReadLosesTheLastByteOfTheReport) {
    sim.shortenNextReads(1);
    hid.send(wordRead(0));
    EXPECT_EQ(hid.receive().size(), 64u);
    // The second read gets the same report again at full length, so the fault was used up by one
    // read.
    EXPECT_EQ(hid.receive().size(), 65u);

    sim.shortenNextReads(1);
    legacy.send(frameOf({{SW, 0xB0}, {W, 0x21}}, 2));
    const auto piece = legacy.receive();
    ASSERT_EQ(piece.size(), 7u);
    EXPECT_EQ(piece[0], 0x41);
    // The missing eighth byte is gone, not kept for the next read.
    EXPECT_TRUE(legacy.receive().empty());
}

TEST_F(SimFaultsTest, LegacyAnswersArriveInPieces) {
    // The pieces add up to 8, one complete legacy answer; the leading 0 makes the first read come
    // back empty although an answer is waiting.
    sim.setLegacyPieces({0, 3, 5});
    legacy.send(frameOf({{SW, 0xB0}, {W, 0x21}, {W, 0x11}}, 1));
    EXPECT_TRUE(legacy.receive().empty());
    EXPECT_EQ(legacy.receive(), (std::vector<std::uint8_t>{0x21, SW, 0xB0}));
    // The header and three pairs take 7 bytes, and the zero at the end fills the answer up to 8.
    EXPECT_EQ(legacy.receive(), (std::vector<std::uint8_t>{W, 0x21, W, 0x11, 0x00}));
    EXPECT_TRUE(legacy.receive().empty());
}

TEST_F(SimFaultsTest, UnpluggedAdapterOpensNothingAndMovesNoByte) {
    sim.setUnplugged(true);
    char path[UsbIo::kDevicePathSize] = {};
    EXPECT_FALSE(sim.OpenUsbDeviceHID(path));
    EXPECT_FALSE(sim.OpenUsbDevice(path));
    EXPECT_EQ(sim.OpenUsbFile("sim-hid", "PIPE00"), -1);
    // The driver's handles were opened before the adapter was unplugged: they move nothing now and
    // work again, without reopening, once it is plugged back in.
    EXPECT_EQ(hid.send(wordWrite(0)), 0u);
    EXPECT_TRUE(hid.receive().empty());
    EXPECT_EQ(dev->value(0x21), 0x0266);

    sim.setUnplugged(false);
    EXPECT_EQ(hid.send(wordWrite(0)), 65u);
    EXPECT_EQ(dev->value(0x21), 0x2211);
}

// Power lost in the middle of a read: the adapter held the bus with the
// device sending, and comes back with the bus idle, so the next transaction
// runs as on a fresh bus.
TEST_F(SimFaultsTest, UnpluggingReleasesAHeldBus) {
    // The last pair acknowledges its byte and sends no STOP, so the device still expects to send
    // the high byte.
    hid.send(frameOf({{SW, 0xB0}, {W, 0x21}, {SW, 0xB1}, {RA, 0}}));
    hid.receive();
    ASSERT_TRUE(sim.busHeld());
    sim.setUnplugged(true);
    // The bus is released on unplugging, not on plugging back in.
    EXPECT_FALSE(sim.busHeld());
    sim.setUnplugged(false);
    hid.send(wordRead(1));
    const auto answer = hid.receive();
    EXPECT_EQ(answer[1], 0x21) << "sequence 1, success";
    EXPECT_EQ(answer[9], 0x66);
    EXPECT_EQ(answer[11], 0x02);
}

TEST_F(SimFaultsTest, ClearFaultsRestoresPlainAnswers) {
    sim.setBusyAnswers(4);
    sim.shortenNextWrites(2);
    sim.setUnplugged(true);
    sim.clearFaults();
    hid.send(wordRead(4));
    // The first report is already the answer, 4 << 5 | 1 = 0x81, so clearFaults has removed the
    // busy reports and the short writes and has plugged the adapter in again.
    EXPECT_EQ(hid.receive()[1], 0x81);
}

TEST(SimPipes, OpensTheAdaptersItPresentsWithTheirReportLengths) {
    SimulatedAdapter none(AdapterPresence::None);
    char path[UsbIo::kDevicePathSize] = {};
    EXPECT_FALSE(none.OpenUsbDeviceHID(path));
    EXPECT_FALSE(none.OpenUsbDevice(path));

    // A length of 66 is the report id, the 64-byte frame and one spare byte.
    SimulatedAdapter sim(AdapterPresence::Hid, 66);
    EXPECT_FALSE(sim.OpenUsbDevice(path));
    SimDriver hid(sim);
    ASSERT_TRUE(hid.opened());
    EXPECT_EQ(hid.reportLength(), 66u);
    // The driver holds one handle for reading and one for writing.
    EXPECT_EQ(sim.openHandles(), 2u);
    EXPECT_EQ(sim.OpenUsbFile("sim-hid", "PIPE02"), -1);

    EXPECT_EQ(hid.send(frameOf({{0x04, 0}})), 66u);
    const auto report = hid.receive();
    ASSERT_EQ(report.size(), 66u);
    EXPECT_EQ(report[0], 0x00) << "report id";
    EXPECT_EQ(report[3], 1) << "firmware version, in the data slot of pair 1";
    EXPECT_EQ(report[65], 0x00) << "spare byte";

    std::vector<std::uint8_t> tooLong(67, 0);
    // Starts at 99 so that the zero checked below must have been stored by the call.
    std::uint32_t written = 99;
    sim.WriteUsbFile(hid.writeHandle(), tooLong.data(), 67, &written, 0);
    EXPECT_EQ(written, 0u);
    sim.WriteUsbFile(hid.readHandle(), tooLong.data(), 66, &written, 0);
    EXPECT_EQ(written, 0u) << "frames go to PIPE01 only";

    sim.CloseUsbDevice(hid.readHandle());
    sim.CloseUsbDevice(hid.writeHandle());
    EXPECT_EQ(sim.openHandles(), 0u);
    EXPECT_EQ(hid.send(frameOf({{0x04, 0}})), 0u) << "a closed pipe takes nothing";
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
