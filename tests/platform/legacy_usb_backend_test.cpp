// The legacy backend's translation of libusb results, through a fake of the
// libusb seam, and the server's operations over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "platform/HardwareUsbIo.h"
#include "platform/LegacyUsbBackend.h"
#include "ravlon/Ravlon.h"
#include "support/PrivateLockFolder.h"

namespace Korvane::Ravlon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kPid = 0x0002;
constexpr unsigned kReadTimeoutMs = 17;
constexpr unsigned kWriteTimeoutMs = 900;

constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

// What libusb would do, scripted. Devices opened from it share its state.
struct FakeUsb : LibusbApi {
    struct Packet {
        Bytes bytes;
        UsbResult result;
    };
    struct Transfer {
        std::uint8_t endpoint;
        std::size_t requested;
        unsigned timeoutMs;
        Bytes bytes;  // written, for OUT transfers
    };

    std::vector<UsbDeviceEntry> devices{{1, 4, kVid, kPid}};
    // The host's view: endpoints renumbered to 0x02 OUT and 0x81 IN.
    std::vector<UsbInterface> configuration{{0, {{0x81, kBulk, 512}, {0x02, kBulk, 512}}}};
    UsbResult claimResult = UsbResult::Ok;
    UsbResult writeResult = UsbResult::Ok;
    std::deque<Packet> packets;  // bulk IN; none queued: the read times out empty
    bool answerFrames = false;   // each 8-byte write queues the adapter's answer
    std::uint8_t readByte = 0;   // what the answer carries in each read pair
    bool removed = false;

    std::vector<Transfer> transfers;
    std::vector<int> claimed;
    std::vector<std::uint8_t> halted;
    int opens = 0;
    int closes = 0;

    struct Device : UsbDevice {
        explicit Device(FakeUsb& fake) : fake(fake) {}
        ~Device() override { ++fake.closes; }
        std::vector<UsbInterface> activeConfiguration() override { return fake.configuration; }
        UsbResult claimInterface(int number) override {
            fake.claimed.push_back(number);
            return fake.claimResult;
        }
        UsbResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                            int& transferred, unsigned timeoutMs) override {
            fake.transfers.push_back(
                {endpoint, bytes.size(), timeoutMs, {bytes.begin(), bytes.end()}});
            transferred = 0;
            if (fake.removed) return UsbResult::NoDevice;
            if (fake.writeResult != UsbResult::Ok) return fake.writeResult;
            transferred = static_cast<int>(bytes.size());
            if (fake.answerFrames) fake.queueAnswer(bytes);
            return UsbResult::Ok;
        }
        UsbResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> bytes, int& transferred,
                           unsigned timeoutMs) override {
            fake.transfers.push_back({endpoint, bytes.size(), timeoutMs, {}});
            transferred = 0;
            if (fake.removed) return UsbResult::NoDevice;
            if (fake.packets.empty()) return UsbResult::Timeout;
            const Packet p = fake.packets.front();
            fake.packets.pop_front();
            const std::size_t n = std::min(p.bytes.size(), bytes.size());
            std::copy_n(p.bytes.begin(), n, bytes.begin());
            transferred = static_cast<int>(n);
            return p.result;
        }
        UsbResult clearHalt(std::uint8_t endpoint) override {
            fake.halted.push_back(endpoint);
            return UsbResult::Ok;
        }
        FakeUsb& fake;
    };

    std::vector<UsbDeviceEntry> enumerate() override {
        return removed ? std::vector<UsbDeviceEntry>{} : devices;
    }
    std::unique_ptr<UsbDevice> open(const UsbDeviceEntry& device) override {
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const auto& d) {
            return d.bus == device.bus && d.address == device.address;
        });
        if (removed || !listed) return nullptr;
        ++opens;
        return std::make_unique<Device>(*this);
    }

    // The adapter's answer: the frame echoed with busy clear and success set,
    // readByte in the data slot of each read pair.
    void queueAnswer(std::span<const std::uint8_t> frame) {
        Bytes answer(frame.begin(), frame.end());
        answer[0] = static_cast<std::uint8_t>((answer[0] & 0xE0) | 0x01);
        for (std::size_t k = 1; 2 * k < answer.size() && k <= (frame[0] & 0x1Fu); ++k) {
            if ((answer[2 * k - 1] & 7) == 1) answer[2 * k] = readByte;
        }
        packets.push_back({answer, UsbResult::Ok});
    }

    std::size_t transfersOn(std::uint8_t endpoint) const {
        return static_cast<std::size_t>(
            std::count_if(transfers.begin(), transfers.end(),
                          [&](const auto& t) { return t.endpoint == endpoint; }));
    }
};

struct LegacyBackendTest : ::testing::Test {
    std::shared_ptr<FakeUsb> fake = std::make_shared<FakeUsb>();
    std::shared_ptr<HardwareUsbIo> usb = std::make_shared<HardwareUsbIo>(
        nullptr, std::make_unique<LegacyUsbBackend>(
                     fake, LegacyBackendSettings{kVid, kPid, kReadTimeoutMs, kWriteTimeoutMs}));
    std::array<char, UsbIo::kDevicePathSize> path{};

    std::int32_t openPipe(const char* pipe) {
        if (!usb->OpenUsbDevice(path.data())) return -1;
        return usb->OpenUsbFile(path.data(), pipe);
    }
    std::uint32_t read(std::int32_t handle, std::span<std::uint8_t> buffer,
                       std::uint32_t length = 8) {
        std::uint32_t count = 12345;
        usb->ReadUsbFile(handle, buffer.data(), length, &count, 0);
        return count;
    }
    std::uint32_t write(std::int32_t handle, const Bytes& frame) {
        std::uint32_t count = 12345;
        usb->WriteUsbFile(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &count,
                          0);
        return count;
    }
};

TEST_F(LegacyBackendTest, FindsTheAdapterByIdsAndNamesItByBusAndAddress) {
    fake->devices = {{1, 3, kVid, 0x0001}, {2, 7, 0x1234, kPid}, {2, 9, kVid, kPid}};
    ASSERT_TRUE(usb->OpenUsbDevice(path.data()));
    EXPECT_STREQ(path.data(), "usb:002:009");
    EXPECT_FALSE(usb->OpenUsbDeviceHID(path.data()));  // no HID backend here

    fake->devices = {{1, 3, kVid, 0x0001}};
    EXPECT_FALSE(usb->OpenUsbDevice(path.data()));
}

TEST_F(LegacyBackendTest, BulkEndpointsComeFromTheConfigurationDescriptor) {
    // Interface 0 has an interrupt endpoint only; interface 1 the bulk pair,
    // listed OUT first and with an interrupt endpoint among them.
    fake->configuration = {{0, {{0x83, kInterrupt, 8}}},
                           {1, {{0x05, kBulk, 64}, {0x84, kInterrupt, 8}, {0x86, kBulk, 64}}}};
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    ASSERT_GE(in, 1);
    ASSERT_GE(out, 1);
    EXPECT_EQ(fake->claimed, std::vector<int>{1});
    EXPECT_EQ(fake->opens, 1);  // both pipes share the claimed device

    EXPECT_EQ(write(out, Bytes(8, 0x42)), 8u);
    fake->packets.push_back({Bytes(8, 1), UsbResult::Ok});
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(read(in, buffer), 8u);

    ASSERT_EQ(fake->transfers.size(), 2u);
    EXPECT_EQ(fake->transfers[0].endpoint, 0x05);
    EXPECT_EQ(fake->transfers[0].timeoutMs, kWriteTimeoutMs);
    EXPECT_EQ(fake->transfers[0].bytes, Bytes(8, 0x42));
    EXPECT_EQ(fake->transfers[1].endpoint, 0x86);
    EXPECT_EQ(fake->transfers[1].requested, 64u);  // one whole packet
    EXPECT_EQ(fake->transfers[1].timeoutMs, kReadTimeoutMs);
}

TEST_F(LegacyBackendTest, DeviceThatCannotServeTheFramesIsNotOpened) {
    fake->configuration = {{0, {{0x81, kBulk, 512}, {0x82, kInterrupt, 8}}}};  // no bulk OUT
    EXPECT_EQ(openPipe("PIPE00"), -1);
    EXPECT_EQ(fake->closes, fake->opens);

    fake->configuration = FakeUsb{}.configuration;
    fake->claimResult = UsbResult::Error;  // another program holds the interface
    EXPECT_EQ(openPipe("PIPE00"), -1);
    EXPECT_EQ(fake->closes, fake->opens);
}

TEST_F(LegacyBackendTest, AnotherDeviceAtTheAdaptersAddressIsNotOpened) {
    ASSERT_TRUE(usb->OpenUsbDevice(path.data()));
    fake->devices = {{1, 4, 0x1234, 0x5678}};
    EXPECT_EQ(usb->OpenUsbFile(path.data(), "PIPE00"), -1);
    EXPECT_EQ(fake->opens, 0);
    EXPECT_EQ(usb->OpenUsbFile("usb:1-4", "PIPE00"), -1);  // not a path of this layer
}

TEST_F(LegacyBackendTest, ReadsDeliverWhatTheAdapterSentInPiecesOfAtMostTheLength) {
    const auto in = openPipe("PIPE00");
    std::array<std::uint8_t, 8> buffer;
    buffer.fill(0xEE);

    fake->packets.push_back({{1, 2, 3, 4, 5}, UsbResult::Ok});
    EXPECT_EQ(read(in, buffer), 5u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(buffer[5], 0xEE);

    EXPECT_EQ(read(in, buffer), 0u);  // nothing came within the timeout

    // A packet longer than asked for is handed out over several reads.
    fake->packets.push_back({{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, UsbResult::Ok});
    EXPECT_EQ(read(in, buffer), 8u);
    EXPECT_EQ(buffer[0], 10);
    const auto transfers = fake->transfers.size();
    EXPECT_EQ(read(in, buffer), 4u);
    EXPECT_EQ(buffer[0], 18);
    EXPECT_EQ(fake->transfers.size(), transfers);  // served from the packet already read

    // Bytes a timed-out transfer moved are the adapter's and are delivered.
    fake->packets.push_back({{7, 7, 7}, UsbResult::Timeout});
    EXPECT_EQ(read(in, buffer), 3u);
}

TEST_F(LegacyBackendTest, StalledEndpointIsClearedForTheNextTransfer) {
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    std::array<std::uint8_t, 8> buffer{};
    fake->packets.push_back({{}, UsbResult::Stall});
    EXPECT_EQ(read(in, buffer), 0u);
    EXPECT_EQ(fake->halted, std::vector<std::uint8_t>{0x81});

    fake->writeResult = UsbResult::Stall;
    EXPECT_EQ(write(out, Bytes(8, 0)), 0u);
    EXPECT_EQ(fake->halted, (std::vector<std::uint8_t>{0x81, 0x02}));

    fake->writeResult = UsbResult::Ok;
    fake->packets.push_back({Bytes(8, 9), UsbResult::Ok});
    EXPECT_EQ(write(out, Bytes(8, 0)), 8u);
    EXPECT_EQ(read(in, buffer), 8u);
}

TEST_F(LegacyBackendTest, RemovedAdapterIsClosedAndFoundAgainWhenItReturns) {
    const auto in = openPipe("PIPE00");
    const auto out = openPipe("PIPE01");
    fake->removed = true;
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(write(out, Bytes(8, 0)), 0u);
    EXPECT_EQ(fake->closes, 1);
    const auto transfers = fake->transfers.size();
    EXPECT_EQ(read(in, buffer), 0u);
    EXPECT_EQ(write(out, Bytes(8, 0)), 0u);
    EXPECT_EQ(fake->transfers.size(), transfers);  // nothing waits on a gone device
    EXPECT_FALSE(usb->OpenUsbDevice(path.data()));

    fake->removed = false;
    fake->devices = {{1, 5, kVid, kPid}};  // a new address after plugging in again
    const auto inAgain = openPipe("PIPE00");
    ASSERT_GE(inAgain, 1);
    EXPECT_STREQ(path.data(), "usb:001:005");
    fake->packets.push_back({Bytes(8, 3), UsbResult::Ok});
    EXPECT_EQ(read(inAgain, buffer), 8u);
}

// --- The server's legacy exchange over the backend ------------------------

struct LegacyServer : LegacyBackendTest {
    LegacyServer() {
        fake->answerFrames = true;
        server.oldDongle = true;
    }
    // Its adapter is one other processes reach: the lock file, named after
    // the fake's path, goes to a folder of this test process's own.
    testing::PrivateLockFolder locks;
    Ravlon server{usb};
};

TEST_F(LegacyServer, OpensTheLegacyAdapterAndExchangesFrames) {
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
    ASSERT_EQ(server.put_ControlByte(0xB0), Successful);
    ASSERT_EQ(fake->transfersOn(0x02), 1u);
    const Bytes& frame = fake->transfers[0].bytes;
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_EQ(frame[0] & 0x1F, 1);
    EXPECT_EQ(Bytes(frame.begin() + 1, frame.end()), (Bytes{8, 0xB0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake->transfersOn(0x81), 1u);

    // The answer reaches the caller: a Read Byte's second frame brings the byte.
    fake->readByte = 0x5A;
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x5Au);
    EXPECT_EQ(fake->transfersOn(0x02), 3u);
}

// The legacy adapter is open only while the process holds it (another
// process could not claim it meanwhile), so a device removed between two
// operations is missed by the next one's open: nothing reaches it.
TEST_F(LegacyServer, RemovalEndsTheExchangeWithoutWaitingOnTheDevice) {
    ASSERT_EQ(server.OpenPort(), Successful);
    fake->removed = true;
    EXPECT_EQ(server.put_ControlByte(0xB0), Failed);
    EXPECT_EQ(server.getLastStatus(), NoUSB);
    EXPECT_EQ(fake->transfers.size(), 0u);

    fake->removed = false;
    EXPECT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(server.put_ControlByte(0xB0), Successful);
    EXPECT_EQ(server.getLastStatus(), Successful);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
