// The virtual adapter's device plumbing without a kernel device: a packet
// socket pair stands in for /dev/uhid (one uhid_event per message, as the
// character device reads and writes them), and the simulated adapter
// executes the frames.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <memory>
#include <thread>

#include "AdapterBridge.h"
#include "StopSignal.h"
#include "UhidAdapter.h"
#include "platform/ReportDescriptor.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::virtual_adapter {
namespace {

constexpr const char* kBoard = "device 0xB0\nword 0x8B 0x1234 ro\n";

std::shared_ptr<SimulatedAdapter> simulator(AdapterPresence presence) {
    const auto board = parseSimulatedBoard(kBoard);
    EXPECT_TRUE(board.has_value());
    return std::make_shared<SimulatedAdapter>(*board, presence);
}

// A word read of command 0x8B from 0xB0 as hidraw hands it over: report id 0,
// then the frame with sequence number `sequence`.
uhid_event wordReadOutput(std::uint8_t sequence, std::uint8_t slave = 0xB0) {
    uhid_event event{};
    event.type = UHID_OUTPUT;
    event.u.output.size = 65;
    const std::array<std::uint8_t, 12> report{
        0, static_cast<std::uint8_t>(5 + sequence * 32), 8, slave, 0,  0x8B,
        8, static_cast<std::uint8_t>(slave | 1),         9, 0,     17, 0};
    std::copy(report.begin(), report.end(), event.u.output.data);
    return event;
}

class UhidOverSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_.data()), 0);
        stop_ = eventfd(0, EFD_CLOEXEC);
        ASSERT_TRUE(bridge_.open()) << bridge_.error();
        adapter_ = std::make_unique<UhidAdapter>(fds_[0], bridge_,
                                                 DeviceIdentity{0x1209, 0x7A51, "test adapter"});
    }
    void TearDown() override {
        requestStop();
        if (runner_.joinable()) runner_.join();
        adapter_.reset();
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
        close(stop_);
    }

    void startServing() {
        runner_ = std::thread([this] { served_ = adapter_->run(stop_); });
    }
    void requestStop() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    }
    void send(const uhid_event& event) {
        ASSERT_EQ(write(fds_[1], &event, sizeof event), static_cast<ssize_t>(sizeof event));
    }
    // The next event the adapter wrote, within two seconds.
    bool receive(uhid_event& event) {
        pollfd p{fds_[1], POLLIN, 0};
        return poll(&p, 1, 2000) == 1 &&
               read(fds_[1], &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }

    std::array<int, 2> fds_{-1, -1};
    int stop_ = -1;
    AdapterBridge bridge_{simulator(AdapterPresence::Hid), Form::Hid};
    std::unique_ptr<UhidAdapter> adapter_;
    std::thread runner_;
    bool served_ = false;
};

TEST_F(UhidOverSocket, CreatesADeviceWhoseReportsTheBackendSizesAt65Bytes) {
    ASSERT_TRUE(adapter_->create());
    uhid_event event{};
    ASSERT_TRUE(receive(event));
    ASSERT_EQ(event.type, UHID_CREATE2);
    EXPECT_EQ(event.u.create2.vendor, 0x1209u);
    EXPECT_EQ(event.u.create2.product, 0x7A51u);
    EXPECT_EQ(event.u.create2.bus, BUS_USB);
    const auto descriptor = uhidReportDescriptor();
    ASSERT_EQ(event.u.create2.rd_size, descriptor.size());
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), event.u.create2.rd_data));
    // The HID backend sizes its reports from this descriptor: 64 bytes behind
    // a report-id byte, with no numbered reports.
    const auto layout = platform::parseReportDescriptor(descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->inputLength, 65u);
    EXPECT_EQ(layout->outputLength, 65u);
    EXPECT_FALSE(layout->numbered);
}

TEST_F(UhidOverSocket, AnswersEachOutputReportWithAnInputReportWithoutReportId) {
    startServing();
    struct Case {
        std::uint8_t sequence;
        std::uint8_t slave;
        std::uint8_t header;  // sequence bits, success bit
    };
    for (const Case c : {Case{1, 0xB0, 0x21}, Case{2, 0xB0, 0x41}, Case{3, 0xC0, 0x60}}) {
        send(wordReadOutput(c.sequence, c.slave));
        uhid_event answer{};
        ASSERT_TRUE(receive(answer)) << "sequence " << int{c.sequence};
        ASSERT_EQ(answer.type, UHID_INPUT2);
        ASSERT_EQ(answer.u.input2.size, 64);
        EXPECT_EQ(answer.u.input2.data[0], c.header);
        if (c.header & 1) {
            EXPECT_EQ(answer.u.input2.data[8], 0x34);  // low byte read
            EXPECT_EQ(answer.u.input2.data[10], 0x12);
        }
    }
    EXPECT_EQ(adapter_->outputsServed(), 3u);
}

TEST_F(UhidOverSocket, RefusesFeatureReportsAtOnce) {
    startServing();
    uhid_event request{};
    request.type = UHID_GET_REPORT;
    request.u.get_report.id = 77;
    send(request);
    uhid_event reply{};
    ASSERT_TRUE(receive(reply));
    ASSERT_EQ(reply.type, UHID_GET_REPORT_REPLY);
    EXPECT_EQ(reply.u.get_report_reply.id, 77u);
    EXPECT_NE(reply.u.get_report_reply.err, 0);
}

TEST_F(UhidOverSocket, StopsOnRequestAndThenDestroysTheDevice) {
    ASSERT_TRUE(adapter_->create());
    uhid_event event{};
    ASSERT_TRUE(receive(event));
    startServing();
    requestStop();
    runner_.join();
    EXPECT_TRUE(served_);
    adapter_->destroy();
    adapter_->destroy();  // once only
    ASSERT_TRUE(receive(event));
    EXPECT_EQ(event.type, UHID_DESTROY);
    pollfd p{fds_[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a second UHID_DESTROY";
}

TEST_F(UhidOverSocket, APeerThatGoesAwayEndsServingWithAnError) {
    startServing();
    close(fds_[1]);
    fds_[1] = -1;
    runner_.join();
    EXPECT_FALSE(served_);
    EXPECT_FALSE(adapter_->error().empty());
}

// A legacy word read takes two 8-byte frames; the bus stays held between them.
TEST(LegacyBridge, CarriesEightByteFramesBothWays) {
    AdapterBridge bridge(simulator(AdapterPresence::Legacy), Form::Legacy);
    ASSERT_TRUE(bridge.open()) << bridge.error();
    std::array<std::uint8_t, AdapterBridge::kMaxAnswer> answer{};
    const std::array<std::uint8_t, 8> first{3 + 32, 8, 0xB0, 0, 0x8B, 8, 0xB1, 0};
    ASSERT_EQ(bridge.execute(first, answer), 8u);
    EXPECT_EQ(answer[0], 0x21);
    const std::array<std::uint8_t, 8> second{2 + 64, 9, 0, 17, 0, 0, 0, 0};
    ASSERT_EQ(bridge.execute(second, answer), 8u);
    EXPECT_EQ(answer[0], 0x41);
    EXPECT_EQ(answer[2], 0x34);
    EXPECT_EQ(answer[4], 0x12);
}

TEST(AdapterBridgeOpen, SaysWhenTheBoardLacksTheForm) {
    AdapterBridge bridge(simulator(AdapterPresence::Hid), Form::Legacy);
    EXPECT_FALSE(bridge.open());
    EXPECT_FALSE(bridge.error().empty());
}

// A stop signal that arrived is consumed with the StopSignal: restoring the
// signal mask must not deliver it and end the process.
TEST(StopSignalTest, TakesTheSignalAndLeavesNothingPending) {
    {
        StopSignal stop;
        ASSERT_TRUE(stop.ok());
        EXPECT_FALSE(readableNow(stop.fd()));
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(readableNow(stop.fd()));
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGTERM));
}

}  // namespace
}  // namespace Korvane::Ravlon::virtual_adapter
