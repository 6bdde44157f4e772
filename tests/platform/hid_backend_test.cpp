// The HID backend's translation of hidapi results, through a fake of the
// hidapi seam, and the server's exchange over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/HardwareUsbIo.h"
#include "platform/HidBackend.h"
#include "ravlon/Ravlon.h"
#include "support/PrivateLockFolder.h"

namespace Korvane::Ravlon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kPid = 0x0001;
constexpr int kTimeoutMs = 321;

// One 64-byte input and one 64-byte output report, no report ids.
const Bytes kVendorDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                              0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
// The same with report id 1 in front of both reports.
const Bytes kNumberedDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
                                0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};

// What hidapi would do, scripted. Devices opened from it share its state.
struct FakeHid : HidApi {
    struct Reply {
        Bytes bytes;
        int result;  // count, 0 for a timeout, -1 for an error
    };

    std::vector<HidDeviceEntry> devices{{"/dev/hidraw0", kVid, kPid}};
    Bytes descriptor = kVendorDescriptor;
    int descriptorResult = 0;  // 0: the descriptor's size; else returned as is
    std::deque<Reply> replies;
    bool answerFrames = false;  // each write queues the adapter's answer to it
    std::uint8_t readByte = 0;  // the byte each read pair of such an answer brings
    bool removed = false;       // every call fails as on an unplugged device

    std::vector<Bytes> writes;
    std::vector<std::size_t> readSizes;
    std::vector<int> readTimeouts;
    int opens = 0;
    int closes = 0;
    int pendingChecks = 0;

    struct Device : HidDevice {
        explicit Device(FakeHid& fake) : fake(fake) {}
        ~Device() override { ++fake.closes; }
        int write(std::span<const std::uint8_t> report) override {
            if (fake.removed) return -1;
            fake.writes.emplace_back(report.begin(), report.end());
            if (fake.answerFrames) fake.queueAnswer(report);
            return static_cast<int>(report.size());
        }
        int read(std::span<std::uint8_t> report, int timeoutMs) override {
            // A read that does not wait with nothing queued: the backend
            // looking for stale reports before a request; counted apart.
            if (timeoutMs == 0 && (fake.removed || fake.replies.empty())) {
                ++fake.pendingChecks;
                return fake.removed ? -1 : 0;
            }
            fake.readSizes.push_back(report.size());
            fake.readTimeouts.push_back(timeoutMs);
            if (fake.removed) return -1;
            if (fake.replies.empty()) return 0;
            const Reply reply = fake.replies.front();
            fake.replies.pop_front();
            std::copy_n(reply.bytes.begin(), std::min(reply.bytes.size(), report.size()),
                        report.begin());
            return reply.result;
        }
        int reportDescriptor(std::span<std::uint8_t> out) override {
            if (fake.descriptorResult != 0) return fake.descriptorResult;
            std::copy(fake.descriptor.begin(), fake.descriptor.end(), out.begin());
            return static_cast<int>(fake.descriptor.size());
        }
        FakeHid& fake;
    };

    std::vector<HidDeviceEntry> enumerate(std::uint16_t, std::uint16_t) override {
        return removed ? std::vector<HidDeviceEntry>{} : devices;
    }
    std::unique_ptr<HidDevice> open(const char* path) override {
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const HidDeviceEntry& d) { return d.path == path; });
        if (removed || !listed) return nullptr;
        ++opens;
        return std::make_unique<Device>(*this);
    }

    // The adapter's answer: the request frame echoed, sequence bits kept,
    // busy clear and success set, read slots filled with readByte, in a report
    // as long as the request's. Delivered without report id, as hidraw does.
    void queueAnswer(std::span<const std::uint8_t> report) {
        Bytes frame(report.begin() + 1, report.end());
        frame.resize(64);
        for (std::size_t k = 1; k <= (frame[0] & 0x1Fu) && 2 * k < frame.size(); ++k) {
            if ((frame[2 * k - 1] & 7) == 1) frame[2 * k] = readByte;
        }
        frame[0] = static_cast<std::uint8_t>((frame[0] & 0xE0) | 0x01);
        replies.push_back({frame, static_cast<int>(report.size()) - 1});
    }
};

struct HidBackendTest : ::testing::Test {
    std::shared_ptr<FakeHid> hid = std::make_shared<FakeHid>();
    std::shared_ptr<HardwareUsbIo> usb = std::make_shared<HardwareUsbIo>(
        std::make_unique<HidBackend>(hid, HidBackendSettings{kVid, kPid, kTimeoutMs}), nullptr);
    std::array<char, UsbIo::kDevicePathSize> path{};

    std::int32_t openPipe(const char* pipe) {
        if (path[0] == '\0' && !usb->OpenUsbDeviceHID(path.data())) return -1;
        return usb->OpenUsbFile(path.data(), pipe);
    }
    std::uint32_t read(std::int32_t handle, std::span<std::uint8_t> buffer, std::uint32_t length) {
        std::uint32_t count = 12345;
        usb->ReadUsbFile(handle, buffer.data(), length, &count, 0);
        return count;
    }
    std::uint32_t write(std::int32_t handle, const Bytes& report) {
        std::uint32_t count = 12345;
        usb->WriteUsbFile(handle, report.data(), static_cast<std::uint32_t>(report.size()), &count,
                          0);
        return count;
    }
};

TEST_F(HidBackendTest, FindsTheAdapterByVendorAndProductIdOnly) {
    hid->devices = {{"/dev/hidraw0", 0x1234, kPid},
                    {"/dev/hidraw1", kVid, 0x0002},
                    {"/dev/hidraw2", kVid, kPid}};
    ASSERT_TRUE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_STREQ(path.data(), "hid:/dev/hidraw2");
    EXPECT_FALSE(usb->OpenUsbDevice(path.data()));  // no legacy backend here
}

TEST_F(HidBackendTest, NoAdapterLeavesThePathBufferAlone) {
    hid->devices = {{"/dev/hidraw0", 0x1234, 0x5678}};
    path.fill('x');
    EXPECT_FALSE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_TRUE(std::all_of(path.begin(), path.end(), [](char c) { return c == 'x'; }));
}

// The caller's buffer holds 256 bytes: "hid:", the path and its NUL.
TEST_F(HidBackendTest, PathsThatDoNotFitThePathBufferAreRefused) {
    const std::string fits(UsbIo::kDevicePathSize - 5, 'f');
    const std::string tooLong(UsbIo::kDevicePathSize - 4, 'l');

    hid->devices = {{tooLong, kVid, kPid}, {fits, kVid, kPid}};
    path.fill('x');
    ASSERT_TRUE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_EQ(std::string(path.data()), "hid:" + fits);
    EXPECT_EQ(path.back(), '\0');
    EXPECT_GE(usb->OpenUsbFile(path.data(), "PIPE00"), 1);

    hid->devices = {{tooLong, kVid, kPid}};
    path.fill('x');
    EXPECT_FALSE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_EQ(path.back(), 'x');
}

TEST_F(HidBackendTest, OpenUsbFileRefusesUnknownPipesAndForeignPaths) {
    ASSERT_TRUE(usb->OpenUsbDeviceHID(path.data()));
    EXPECT_EQ(usb->OpenUsbFile(path.data(), "PIPE02"), -1);
    EXPECT_EQ(usb->OpenUsbFile(path.data(), nullptr), -1);
    EXPECT_EQ(usb->OpenUsbFile("/dev/hidraw0", "PIPE00"), -1);  // no backend prefix
    EXPECT_EQ(usb->OpenUsbFile("usb:001:002", "PIPE00"), -1);   // legacy backend absent
    std::array<char, UsbIo::kDevicePathSize> unterminated;
    unterminated.fill('h');
    EXPECT_EQ(usb->OpenUsbFile(unterminated.data(), "PIPE00"), -1);
    EXPECT_EQ(hid->opens, 0);
}

TEST_F(HidBackendTest, ReportLengthsComeFromTheReportDescriptor) {
    struct Case {
        const char* name;
        Bytes descriptor;
        int result;
        ReportLengths expected;
    };
    Bytes shortInput = kVendorDescriptor;
    shortInput[10] = 0x20;  // Report Count 32, shared by both reports
    const Case cases[] = {
        {"vendor 64/64", kVendorDescriptor, 0, {65, 65}},
        {"32-byte reports", shortInput, 0, {33, 33}},
        {"numbered", kNumberedDescriptor, 0, {65, 65}},
        {"unreadable", kVendorDescriptor, -1, HidBackend::kFallbackLengths},
        {"malformed", Bytes{0x75, 0x08, 0x96, 0x40}, 0, HidBackend::kFallbackLengths},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hid->descriptor = c.descriptor;
        hid->descriptorResult = c.result;
        path.fill('\0');
        const auto in = openPipe("PIPE00");
        ASSERT_GE(in, 1);
        std::uint32_t inLength = 0;
        std::uint32_t outLength = 0;
        usb->GetReportBufLen(in, &inLength, &outLength);
        EXPECT_EQ(inLength, c.expected.input);
        EXPECT_EQ(outLength, c.expected.output);
        usb->CloseUsbDevice(in);
    }
}

TEST_F(HidBackendTest, ReadPutsReportIdZeroInFrontOfAnUnnumberedReport) {
    const auto in = openPipe("PIPE00");
    Bytes report(64);
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i + 1);
    hid->replies.push_back({report, 64});

    std::array<std::uint8_t, 66> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(read(in, buffer, 65), 65u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(std::equal(report.begin(), report.end(), buffer.begin() + 1));
    EXPECT_EQ(buffer[65], 0xEE);  // nothing past the length asked for
    ASSERT_EQ(hid->readSizes.size(), 1u);
    EXPECT_EQ(hid->readSizes[0], 64u);
    EXPECT_EQ(hid->readTimeouts[0], kTimeoutMs);
}

TEST_F(HidBackendTest, NumberedReportsKeepTheirIdFromTheDevice) {
    hid->descriptor = kNumberedDescriptor;
    const auto in = openPipe("PIPE00");
    Bytes report(65, 0x5A);
    report[0] = 0x01;
    hid->replies.push_back({report, 65});

    std::array<std::uint8_t, 66> buffer{};
    EXPECT_EQ(read(in, buffer, 65), 65u);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[64], 0x5A);
    EXPECT_EQ(hid->readSizes[0], 65u);
}

TEST_F(HidBackendTest, ShortAndTimedOutReadsReportWhatArrived) {
    const auto in = openPipe("PIPE00");
    hid->replies.push_back({Bytes(10, 0x11), 10});
    std::array<std::uint8_t, 66> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(read(in, buffer, 65), 11u);  // report id byte and the 10 bytes

    buffer.fill(0xEE);
    EXPECT_EQ(read(in, buffer, 65), 0u);  // nothing queued: hidapi times out
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(read(in, buffer, 1), 0u);  // no room for a report behind the id
    EXPECT_EQ(hid->readSizes.size(), 2u);
}

TEST_F(HidBackendTest, WriteSendsTheReportWithItsIdByteAsGiven) {
    const auto out = openPipe("PIPE01");
    Bytes report(65, 0x33);
    report[0] = 0;
    EXPECT_EQ(write(out, report), 65u);
    ASSERT_EQ(hid->writes.size(), 1u);
    EXPECT_EQ(hid->writes[0], report);
}

TEST_F(HidBackendTest, PipesMoveDataInTheirOwnDirectionOnly) {
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    hid->replies.push_back({Bytes(64, 1), 64});
    std::array<std::uint8_t, 66> buffer{};
    EXPECT_EQ(write(in, Bytes(65, 0)), 0u);
    EXPECT_EQ(read(out, buffer, 65), 0u);
    EXPECT_TRUE(hid->writes.empty());
    EXPECT_TRUE(hid->readSizes.empty());
    EXPECT_EQ(write(in + out + 100, Bytes(65, 0)), 0u);  // a handle never handed out
}

TEST_F(HidBackendTest, PipesOfOnePathShareOneDeviceUntilTheLastCloses) {
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    const auto inAgain = openPipe("PIPE00");  // a caller that forgot its first pair
    const auto outAgain = openPipe("PIPE01");
    EXPECT_EQ(hid->opens, 1);
    EXPECT_EQ((std::set<std::int32_t>{in, out, inAgain, outAgain}).size(), 4u);
    for (const auto h : {in, out, inAgain}) usb->CloseUsbDevice(h);
    EXPECT_EQ(hid->closes, 0);
    usb->CloseUsbDevice(0);
    usb->CloseUsbDevice(-1);
    usb->CloseUsbDevice(in);  // a second close of the same handle
    EXPECT_EQ(hid->closes, 0);
    usb->CloseUsbDevice(outAgain);
    EXPECT_EQ(hid->closes, 1);
    EXPECT_EQ(usb->openHandles(), 0u);
}

TEST_F(HidBackendTest, RemovedDeviceIsClosedAndMovesNothingUntilOpenedAgain) {
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    hid->removed = true;
    std::array<std::uint8_t, 66> buffer{};
    EXPECT_EQ(read(in, buffer, 65), 0u);
    EXPECT_EQ(hid->closes, 1);  // closed at once, though its handles stay open
    const auto readsBefore = hid->readSizes.size();
    EXPECT_EQ(write(out, Bytes(65, 0)), 0u);
    EXPECT_EQ(read(in, buffer, 65), 0u);
    EXPECT_EQ(hid->readSizes.size(), readsBefore);  // nothing waits on a gone device
    EXPECT_EQ(openPipe("PIPE00"), -1);

    hid->removed = false;  // plugged in again, at the same path
    const auto inAgain = openPipe("PIPE00");
    ASSERT_GE(inAgain, 1);
    EXPECT_EQ(hid->opens, 2);
    hid->replies.push_back({Bytes(64, 7), 64});
    EXPECT_EQ(read(inAgain, buffer, 65), 65u);
    EXPECT_EQ(read(in, buffer, 65), 0u);  // the old handle still names the gone device
}

TEST_F(HidBackendTest, WriteErrorMarksTheDeviceGone) {
    const auto out = openPipe("PIPE01");
    hid->removed = true;
    EXPECT_EQ(write(out, Bytes(65, 0)), 0u);
    EXPECT_EQ(hid->closes, 1);
}

// --- The server over the backend ------------------------------------------

struct HidServer : HidBackendTest {
    HidServer() {
        hid->answerFrames = true;
        hid->readByte = 0x5A;
    }
    // Its adapter is one other processes reach: the lock file, named after
    // the fake's path, goes to a folder of this test process's own.
    testing::PrivateLockFolder locks;
    Ravlon server{usb};

    // A byte read of command 0x20 from 0xB0: its frame goes out in a report,
    // the answer's read slot comes back as the value.
    Status exchange(std::uint32_t& value) {
        return server.get_Data(ReadWriteByte, 0x20, 0xB0, value);
    }
};

TEST_F(HidServer, OpensTheAdapterAndExchangesFrames) {
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(server.getHID());

    std::uint32_t value = 0;
    ASSERT_EQ(exchange(value), Successful);
    EXPECT_EQ(value, 0x5Au);
    ASSERT_EQ(hid->writes.size(), 1u);
    // Reports of the descriptor's lengths (64 bytes and the report id), the
    // frame behind report id 0.
    EXPECT_EQ(hid->writes[0].size(), 65u);
    EXPECT_EQ(hid->writes[0][0], 0);
    EXPECT_EQ(Bytes(hid->writes[0].begin() + 1, hid->writes[0].begin() + 10),
              (Bytes{4, 0x08, 0xB0, 0x00, 0x20, 0x08, 0xB1, 0x11, 0x00}));
    ASSERT_EQ(hid->readSizes.size(), 1u);
    EXPECT_EQ(hid->readSizes[0], 64u);
}

// Input reports waiting before a request answer nothing of it: the answers
// to another process's requests, which hidraw hands to every reader of the
// device, are read away unseen, even those that would pass for the answer
// (one for each sequence number, with another value read).
TEST_F(HidServer, ReportsWaitingBeforeARequestAreNoAnswerToIt) {
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(exchange(value), Successful);
    const Bytes request = hid->writes.back();
    hid->readByte = 0x77;
    for (std::uint8_t sequence = 0; sequence < 8; ++sequence) {
        Bytes other = request;
        other[1] = static_cast<std::uint8_t>((other[1] & 0x1F) | (sequence << 5));
        hid->queueAnswer(other);
    }
    hid->readByte = 0x5A;
    value = 0;
    ASSERT_EQ(exchange(value), Successful);
    EXPECT_EQ(value, 0x5Au);
    EXPECT_TRUE(hid->replies.empty());
}

// Shorter reports in the descriptor: the server writes and reads reports of
// those lengths, and the frame is cut to what they carry.
TEST_F(HidServer, TakesTheReportLengthsOfTheDescriptor) {
    hid->descriptor[10] = 0x20;  // Report Count 32, shared by both reports
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(exchange(value), Successful);
    EXPECT_EQ(value, 0x5Au);
    ASSERT_EQ(hid->writes.size(), 1u);
    EXPECT_EQ(hid->writes[0].size(), 33u);
    ASSERT_EQ(hid->readSizes.size(), 1u);
    EXPECT_EQ(hid->readSizes[0], 32u);
}

TEST_F(HidServer, RemovalFailsTheExchangeAtOnceAndAReturnedDeviceOpensAgain) {
    ASSERT_EQ(server.OpenPort(), Successful);
    hid->removed = true;
    std::uint32_t value = 0;
    EXPECT_EQ(exchange(value), Failed);
    EXPECT_TRUE(hid->readSizes.empty());  // the failed write ended it
    EXPECT_EQ(exchange(value), Failed);
    EXPECT_EQ(server.OpenPort(), NoUSB);

    hid->removed = false;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(exchange(value), Successful);
    EXPECT_EQ(value, 0x5Au);
}

TEST_F(HidServer, SilentAdapterFailsAfterOneBoundedRead) {
    ASSERT_EQ(server.OpenPort(), Successful);
    hid->answerFrames = false;
    std::uint32_t value = 0x77;
    EXPECT_EQ(exchange(value), Failed);
    EXPECT_EQ(value, 0x77u);
    ASSERT_EQ(hid->readTimeouts.size(), 1u);
    EXPECT_EQ(hid->readTimeouts[0], kTimeoutMs);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
