// End-to-end suite of the real backends, run inside the test machine.
//
// Each test starts ravlon-virtual-adapter, which presents the simulated
// adapter as a uhid device (HID form) or as a USB gadget on dummy_hcd (legacy
// form), and drives it through Ravlon() with the default constructor, so the
// frames travel hidapi -> hidraw -> uhid or libusb -> usbfs -> dummy_hcd ->
// functionfs and back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "VmSupport.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::vm {
namespace {

constexpr std::uint32_t kRegulator = 0xB0;
constexpr std::uint32_t kMonitor = 0x40;
constexpr std::uint32_t kAbsent = 0xC0;

// Runs an operation that must come back within `limit`; a hang ends the
// whole program at once, with a line saying which operation hung.
Status within(const char* what, std::chrono::seconds limit, std::function<Status()> op) {
    auto task = std::async(std::launch::async, std::move(op));
    if (task.wait_for(limit) != std::future_status::ready) {
        std::printf("HANG: %s did not return within %lld s\n", what,
                    static_cast<long long>(limit.count()));
        std::fflush(stdout);
        std::_Exit(3);
    }
    return task.get();
}

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { boardFile_ = writeTempFile(kTestBoard); }
    static void TearDownTestSuite() { unlink(boardFile_.c_str()); }

    void startAdapter(AdapterForm form) {
        ASSERT_TRUE(adapter_.start(form, boardFile_)) << adapter_.error();
    }
    void stopAdapter() { ASSERT_TRUE(adapter_.stop()) << adapter_.error(); }

    Status read(BusProtocol protocol, std::uint32_t command, std::uint32_t slave,
                std::uint32_t& value) {
        return within("get_Data", 30s,
                      [&] { return server_.get_Data(protocol, command, slave, value); });
    }
    Status write(BusProtocol protocol, std::uint32_t command, std::uint32_t slave,
                 std::uint32_t value) {
        return within("put_Data", 30s,
                      [&] { return server_.put_Data(protocol, command, slave, value, false, 0); });
    }
    Status open() {
        return within("OpenPort", 30s, [&] { return server_.OpenPort(); });
    }
    void removeAndReturn(AdapterForm form);

    static inline std::string boardFile_;
    VirtualAdapter adapter_;
    Ravlon server_;  // the default constructor: the real backends
};

using HidAdapter = DeviceTest;
using LegacyAdapter = DeviceTest;
using DeviceRemoval = DeviceTest;

struct RegisterCase {
    const char* name;
    BusProtocol protocol;
    std::uint32_t slave;
    std::uint32_t command;
    std::uint32_t expected;
};

constexpr std::array<RegisterCase, 5> kHidReads{{
    {"byte", ReadWriteByte, kRegulator, 0x01, 0x80},
    {"word", ReadWriteWord, kRegulator, 0x8B, 0x1234},
    {"word with verified PEC", ReadWriteWordWithPEC, kRegulator, 0x21, 0x0266},
    {"extended word", ReadWriteExtended, kRegulator, 0x10, 0xBEEF},
    {"second device", ReadWriteWord, kMonitor, 0x88, 0x4321},
}};

TEST_F(HidAdapter, OpensThroughHidrawAndReadsRegistersOfEachKind) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    EXPECT_TRUE(server_.getHID());
    for (const auto& c : kHidReads) {
        std::uint32_t value = 0;
        EXPECT_EQ(read(c.protocol, c.command, c.slave, value), Successful) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

TEST_F(HidAdapter, WritesReachTheDeviceAndReadBack) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(write(ReadWriteWord, 0x21, kRegulator, 0x0A5C), Successful);
    ASSERT_EQ(read(ReadWriteWord, 0x21, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x0A5Cu);
    ASSERT_EQ(write(ReadWriteByteWithPEC, 0x01, kRegulator, 0x40), Successful);
    ASSERT_EQ(read(ReadWriteByte, 0x01, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x40u);
}

TEST_F(HidAdapter, ReadsABlock) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    std::array<std::uint8_t, 32> data{};
    std::int32_t count = 9;
    const Status status = within(
        "get_Block", 30s, [&] { return server_.get_Block(false, 0x99, kRegulator, count, data); });
    ASSERT_EQ(status, Successful);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 9), "RAVLON-VM");
}

TEST_F(HidAdapter, RefusedTransactionsFailAndTheNextOneSucceeds) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    std::uint32_t value = 0x5555;
    EXPECT_EQ(write(ReadWriteWord, 0x8B, kRegulator, 0x0001), Failed) << "read-only register";
    EXPECT_EQ(read(ReadWriteWord, 0x8B, kAbsent, value), Failed) << "no device there";
    EXPECT_EQ(value, 0x5555u);
    ASSERT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x1234u);
}

// Enough exchanges to run the sequence numbers round many times and keep the
// hidraw input queue in step with the requests.
TEST_F(HidAdapter, ManyExchangesInARowStayInStep) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    int good = 0;
    for (std::uint32_t i = 0; i < 200; ++i) {
        std::uint32_t value = 0;
        const std::uint32_t word = (i * 0x0101u) & 0xFFFF;
        if (write(ReadWriteWord, 0x21, kRegulator, word) == Successful &&
            read(ReadWriteWord, 0x21, kRegulator, value) == Successful && value == word) {
            ++good;
        }
    }
    EXPECT_EQ(good, 200);
}

TEST_F(LegacyAdapter, OpensThroughLibusbOnlyWhenAllowed) {
    startAdapter(AdapterForm::Legacy);
    ASSERT_FALSE(hidDevicePresent(hidIds())) << "a HID adapter is present";
    EXPECT_EQ(open(), NoUSB) << "oldDongle is false";
    server_.oldDongle = true;
    ASSERT_EQ(open(), Successful);
    EXPECT_FALSE(server_.getHID());
}

TEST_F(LegacyAdapter, ReadsAndWritesRegisters) {
    startAdapter(AdapterForm::Legacy);
    server_.oldDongle = true;
    ASSERT_EQ(open(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_EQ(read(ReadWriteByte, 0x01, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x80u);
    ASSERT_EQ(write(ReadWriteWord, 0x21, kRegulator, 0x0C35), Successful);
    ASSERT_EQ(read(ReadWriteWord, 0x21, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x0C35u);
    EXPECT_EQ(read(ReadWriteWord, 0x8B, kAbsent, value), Failed) << "no device there";
}

// The device leaves while the server holds it open: operations fail without
// hanging, and once the device is back a new OpenPort reaches it.
void DeviceTest::removeAndReturn(AdapterForm form) {
    std::uint32_t value = 0;
    ASSERT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Successful);
    stopAdapter();
    EXPECT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Failed);
    EXPECT_EQ(write(ReadWriteWord, 0x21, kRegulator, 0x0101), Failed);
    EXPECT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Failed) << "a second try";
    EXPECT_EQ(open(), NoUSB) << "the device is gone";
    startAdapter(form);
    ASSERT_EQ(open(), Successful);
    value = 0;
    EXPECT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(write(ReadWriteWord, 0x21, kRegulator, 0x0202), Successful);
}

TEST_F(DeviceRemoval, HidAdapterLeavesAndReturns) {
    startAdapter(AdapterForm::Hid);
    ASSERT_EQ(open(), Successful);
    removeAndReturn(AdapterForm::Hid);
}

TEST_F(DeviceRemoval, LegacyAdapterLeavesAndReturns) {
    startAdapter(AdapterForm::Legacy);
    server_.oldDongle = true;
    ASSERT_EQ(open(), Successful);
    removeAndReturn(AdapterForm::Legacy);
}

// The device goes away while a transaction is in flight: the adapter holds
// each frame for a while, and the test pulls the device meanwhile. The
// operation comes back within its timeout with Failed (every failure of a
// guarded operation reaches the caller as Failed), and once the device is
// back a reopen reaches it.
class MidTransaction : public DeviceTest {
protected:
    void startSlowAdapter(AdapterForm form, std::chrono::milliseconds delay) {
        ASSERT_TRUE(
            adapter_.start(form, boardFile_, {"--frame-delay-ms", std::to_string(delay.count())}))
            << adapter_.error();
    }
    // Runs op in flight, pulls the device after `after`, and returns the
    // operation's status and how long it took.
    std::pair<Status, std::chrono::milliseconds> pullDuring(std::function<Status()> op,
                                                            std::chrono::milliseconds after,
                                                            std::function<void()> pull) {
        const auto start = std::chrono::steady_clock::now();
        auto task = std::async(std::launch::async, std::move(op));
        std::this_thread::sleep_for(after);
        pull();
        if (task.wait_for(30s) != std::future_status::ready) {
            std::printf("HANG: the operation in flight did not return within 30 s\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
        const Status s = task.get();
        return {s, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)};
    }
    void replugAndRead(AdapterForm form) {
        startAdapter(form);
        ASSERT_EQ(open(), Successful);
        std::uint32_t value = 0;
        EXPECT_EQ(read(ReadWriteWord, 0x8B, kRegulator, value), Successful);
        EXPECT_EQ(value, 0x1234u);
    }
};

// uhid destroy: the adapter process dies while it holds the frame, so the
// kernel destroys the device with the request unanswered.
TEST_F(MidTransaction, HidDeviceDestroyedWhileAFrameIsInFlight) {
    startSlowAdapter(AdapterForm::Hid, 800ms);
    ASSERT_EQ(open(), Successful);
    std::uint32_t value = 0x5555;
    const auto [status, took] =
        pullDuring([&] { return server_.get_Data(ReadWriteWord, 0x8B, kRegulator, value); }, 200ms,
                   [&] { EXPECT_TRUE(adapter_.kill()) << adapter_.error(); });
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(value, 0x5555u);
    // Within the HID read timeout (1 s) of the pull, with room for the VM.
    EXPECT_LT(took, 6s);
    replugAndRead(AdapterForm::Hid);
}

// Gadget unbind: the adapter unbinds its gadget from the controller in the
// middle of a legacy block read, whose frames it holds one by one.
TEST_F(MidTransaction, LegacyGadgetUnboundInTheMiddleOfABlockRead) {
    startSlowAdapter(AdapterForm::Legacy, 200ms);
    server_.oldDongle = true;
    ASSERT_EQ(open(), Successful);
    std::array<std::uint8_t, 32> data{};
    std::int32_t count = 0;
    const auto [status, took] =
        pullDuring([&] { return server_.get_Block(false, 0x99, kRegulator, count, data); }, 700ms,
                   [&] { EXPECT_TRUE(adapter_.stop()) << adapter_.error(); });
    EXPECT_EQ(status, Failed);
    // 128 polls of the legacy read timeout (50 ms) and pause (5 ms) at most.
    EXPECT_LT(took, 15s);
    server_.oldDongle = true;
    replugAndRead(AdapterForm::Legacy);
}

// An adapter that takes every frame and never answers: bounded time on both
// backends, and the handles stay usable for the next adapter.
class NeverAnswers : public DeviceTest {
protected:
    std::chrono::milliseconds timedRead(Status& status) {
        std::uint32_t value = 0x5555;
        const auto start = std::chrono::steady_clock::now();
        status = read(ReadWriteWord, 0x8B, kRegulator, value);
        EXPECT_EQ(value, 0x5555u);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
};

TEST_F(NeverAnswers, HidBackendGivesUpWithinItsReadTimeout) {
    ASSERT_TRUE(adapter_.start(AdapterForm::Hid, boardFile_, {"--no-answer"})) << adapter_.error();
    ASSERT_EQ(open(), Successful);
    Status status = Successful;
    const auto took = timedRead(status);
    EXPECT_EQ(status, Failed);
    EXPECT_LT(took, 6s);
}

TEST_F(NeverAnswers, LegacyBackendGivesUpAfterItsPolls) {
    ASSERT_TRUE(adapter_.start(AdapterForm::Legacy, boardFile_, {"--no-answer"}))
        << adapter_.error();
    server_.oldDongle = true;
    ASSERT_EQ(open(), Successful);
    Status status = Successful;
    const auto took = timedRead(status);
    EXPECT_EQ(status, Failed);
    EXPECT_LT(took, 15s);
}

// Ends the run with the plain count line that the harness reports.
class CountLine : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        std::printf("vm-device-test: %d passed, %d failed\n", unit.successful_test_count(),
                    unit.failed_test_count());
        std::fflush(stdout);
    }
};

}  // namespace
}  // namespace Korvane::Ravlon::vm

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Korvane::Ravlon::vm::CountLine);
    return RUN_ALL_TESTS();
}
