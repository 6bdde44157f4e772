// Several adapters on the real stack, run inside the test machine: two
// virtual adapters with different serial numbers (two HID adapters, and a HID
// adapter beside a legacy one) are listed and opened by serial number through
// both backends; an adapter plugged in again is found by its serial number
// while the other one is never opened in its place; two processes hammering
// one adapter (the tool in a loop and a second program) each see only the
// answers to their own requests, and fail at most by a bounded wait; a
// process killed while it holds the adapter does not block the next one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VmSupport.h"
#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::vm {
namespace {

constexpr std::uint32_t kRegulator = 0xB0;
constexpr std::uint32_t kMonitor = 0x40;
constexpr std::uint32_t kReadVout = 0x8B;
constexpr std::uint32_t kVoutCommand = 0x21;

// A board whose READ_VOUT tells the adapters apart.
std::string boardReading(std::uint16_t vout) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "device 0xB0 name vm-regulator\nbyte 0x01 0x80\nword 0x21 0x0266\n"
                  "word 0x8B 0x%04X ro\ndevice 0x40 name vm-monitor\nword 0x88 0x4321 ro\n",
                  vout);
    return text;
}

std::shared_ptr<UsbIo> hardware() { return makeHardwareUsbIo(usbBackendOptionsFromEnvironment()); }

AdapterKind kindOf(AdapterForm form) {
    return form == AdapterForm::Hid ? AdapterKind::Hid : AdapterKind::Legacy;
}

const char* nameOf(AdapterForm form) { return form == AdapterForm::Hid ? "hid" : "legacy"; }

// A server on the real backends that opens the adapter of this serial number.
std::unique_ptr<Ravlon> serverFor(const std::string& serial, AdapterForm form) {
    auto server = std::make_unique<Ravlon>(hardware());
    server->selectAdapter(AdapterSelector::bySerial(serial, kindOf(form)));
    return server;
}

// READ_VOUT, or 0 when the read failed.
std::uint32_t readVout(Ravlon& server) {
    std::uint32_t value = 0;
    return server.get_Data(ReadWriteWord, kReadVout, kRegulator, value) == Successful ? value : 0;
}

class Adapters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        boardA_ = writeTempFile(boardReading(0x1111));
        boardB_ = writeTempFile(boardReading(0x2222));
    }
    static void TearDownTestSuite() {
        unlink(boardA_.c_str());
        unlink(boardB_.c_str());
    }

    void start(VirtualAdapter& adapter, AdapterForm form, const std::string& board,
               const std::string& serial) {
        ASSERT_TRUE(adapter.start(form, board, {"--serial", serial})) << adapter.error();
    }

    static inline std::string boardA_;
    static inline std::string boardB_;
    VirtualAdapter first_;
    VirtualAdapter second_;
};

struct Pair {
    AdapterForm firstForm;
    AdapterForm secondForm;
};

class TwoAdapters : public Adapters, public ::testing::WithParamInterface<Pair> {};

TEST_P(TwoAdapters, AreListedAndEachOpensBySerialNumber) {
    const Pair forms = GetParam();
    start(first_, forms.firstForm, boardA_, "VM-A");
    start(second_, forms.secondForm, boardB_, "VM-B");

    const std::vector<AdapterInfo> listed = listAdapters(*hardware());
    int seen = 0;
    for (const AdapterInfo& info : listed) {
        if (info.serialNumber != "VM-A" && info.serialNumber != "VM-B") continue;
        ++seen;
        const AdapterForm form = info.serialNumber == "VM-A" ? forms.firstForm : forms.secondForm;
        EXPECT_EQ(info.kind, kindOf(form)) << info.serialNumber;
        const AdapterIds ids = form == AdapterForm::Hid ? hidIds() : legacyIds();
        EXPECT_EQ(info.vendorId, ids.vendor);
        EXPECT_EQ(info.productId, ids.product);
        EXPECT_TRUE(info.sharedAcrossProcesses);
        EXPECT_FALSE(info.product.empty());
        EXPECT_TRUE(info.path.starts_with(form == AdapterForm::Hid ? "hid:" : "usb:")) << info.path;
    }
    EXPECT_EQ(seen, 2);

    for (const auto& [serial, form, vout] : {std::tuple{"VM-A", forms.firstForm, 0x1111u},
                                             std::tuple{"VM-B", forms.secondForm, 0x2222u}}) {
        SCOPED_TRACE(serial);
        const auto server = serverFor(serial, form);
        ASSERT_EQ(server->OpenPort(), Successful);
        EXPECT_EQ(server->getHID(), form == AdapterForm::Hid);
        EXPECT_EQ(readVout(*server), vout);
        ASSERT_TRUE(server->openedAdapter().has_value());
        EXPECT_EQ(server->openedAdapter()->serialNumber, serial);
    }
    // Selected by the list entry, and by its path.
    for (const AdapterInfo& info : listed) {
        if (info.serialNumber != "VM-B") continue;
        for (const AdapterSelector& selector :
             {AdapterSelector::entry(info), AdapterSelector::byPath(info.path)}) {
            Ravlon server(hardware());
            server.selectAdapter(selector);
            ASSERT_EQ(server.OpenPort(), Successful) << selector.describe();
            EXPECT_EQ(readVout(server), 0x2222u) << selector.describe();
        }
    }
    // A serial number nobody has opens nothing.
    EXPECT_EQ(serverFor("VM-C", AdapterForm::Hid)->OpenPort(), NoUSB);
}

// The adapter selected goes away and comes back (a new hidraw node, a new
// USB address): every reopen meanwhile finds nothing rather than the other
// adapter, and once it is back the server reaches it again.
TEST_P(TwoAdapters, AReplugIsFoundAgainBySerialNumberAndTheOtherIsNeverOpened) {
    const Pair forms = GetParam();
    start(first_, forms.firstForm, boardA_, "VM-A");
    start(second_, forms.secondForm, boardB_, "VM-B");
    const auto server = serverFor("VM-B", forms.secondForm);
    ASSERT_EQ(server->OpenPort(), Successful);
    ASSERT_EQ(readVout(*server), 0x2222u);
    const std::string before = server->openedAdapter()->path;

    ASSERT_TRUE(second_.stop()) << second_.error();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readVout(*server), 0u) << "attempt " << i << " reached another adapter";
        server->Reset();
    }
    start(second_, forms.secondForm, boardB_, "VM-B");
    std::uint32_t vout = 0;
    for (int i = 0; i < 20 && vout == 0; ++i) {
        vout = readVout(*server);
        if (vout == 0) {
            server->Reset();
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(vout, 0x2222u);
    EXPECT_EQ(server->openedAdapter()->serialNumber, "VM-B");
    std::printf("replug of %s: %s then %s\n", nameOf(forms.secondForm), before.c_str(),
                server->openedAdapter()->path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Forms, TwoAdapters,
                         ::testing::Values(Pair{AdapterForm::Hid, AdapterForm::Hid},
                                           Pair{AdapterForm::Hid, AdapterForm::Legacy},
                                           Pair{AdapterForm::Legacy, AdapterForm::Hid}),
                         [](const auto& info) {
                             return std::string(nameOf(info.param.firstForm)) + "_" +
                                    nameOf(info.param.secondForm);
                         });

// One adapter shared by processes.
class SharedAdapter : public Adapters, public ::testing::WithParamInterface<AdapterForm> {
protected:
    void SetUp() override { start(first_, GetParam(), boardA_, "VM-A"); }
    std::string selection() const { return std::string(nameOf(GetParam())) + ":VM-A"; }
};

// The tool in a loop: every answer it prints must be this adapter's READ_VOUT.
// Prints "OK BUSY BAD" counts; each other answer is shown too.
std::string toolLoop(const std::string& selection, int seconds) {
    const char* tool = std::getenv("RAVLON_TOOL");
    if (tool == nullptr) return "no RAVLON_TOOL";
    const std::string script =
        "end=$(( $(date +%s) + " + std::to_string(seconds) +
        " )); ok=0; busy=0; bad=0; "
        "while [ $(date +%s) -lt $end ]; do out=$('" +
        std::string(tool) + "' -q --adapter " + selection +
        " get 0x58 READ_VOUT --raw 2>&1); case \"$out\" in 0x1111) ok=$((ok+1));; "
        "*'adapter busy'*) busy=$((busy+1));; *) bad=$((bad+1)); echo \"answer: $out\" >&2;; esac; "
        "done; "
        "echo \"$ok $busy $bad\"";
    FILE* pipe = ::popen(script.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

struct Tally {
    int ok = 0;
    int busy = 0;
    int bad = 0;
};

// The other process: PAGE-less read-backs of VOUT_COMMAND under one hold,
// and the monitor's READ_VIN, each checked against what it must be.
Tally hammer(const std::string& serial, AdapterForm form, std::chrono::seconds length) {
    Tally tally;
    const auto server = serverFor(serial, form);
    server->setLockTimeout(5s);
    if (server->OpenPort() != Successful) {
        tally.bad = 1;
        return tally;
    }
    const auto end = std::chrono::steady_clock::now() + length;
    for (std::uint32_t v = 0x0100; std::chrono::steady_clock::now() < end; v = v % 0x0FFF + 1) {
        std::uint32_t back = 0;
        std::uint32_t vin = 0;
        const Status s = server->exclusive([&](Ravlon& r) -> Status {
            if (r.put_Data(ReadWriteWord, kVoutCommand, kRegulator, v, false, 0) != Successful)
                return Failed;
            if (r.get_Data(ReadWriteWord, kVoutCommand, kRegulator, back) != Successful)
                return Failed;
            return r.get_Data(ReadWriteWord, 0x88, kMonitor, vin);
        });
        if (s == Successful && back == v && vin == 0x4321) {
            ++tally.ok;
        } else if (s == Busy || server->getLastStatus() == Busy) {
            ++tally.busy;
        } else {
            ++tally.bad;
            server->Reset();
        }
    }
    return tally;
}

TEST_P(SharedAdapter, TwoProcessesHammeringOneAdapterSeeOnlyTheirOwnAnswers) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(report[0]);
        setAdapterLockName("vm hammer");
        const Tally t = hammer("VM-A", GetParam(), 6s);
        const int counts[3] = {t.ok, t.busy, t.bad};
        (void)!::write(report[1], counts, sizeof counts);
        ::_exit(0);
    }
    ::close(report[1]);
    const std::string tool = toolLoop(selection(), 6);
    int counts[3] = {0, 0, -1};
    const bool got = ::read(report[0], counts, sizeof counts) == sizeof counts;
    ::close(report[0]);
    ::waitpid(other, nullptr, 0);

    int toolOk = 0, toolBusy = 0, toolBad = -1;
    ASSERT_EQ(std::sscanf(tool.c_str(), "%d %d %d", &toolOk, &toolBusy, &toolBad), 3) << tool;
    std::printf(
        "%s hammer: tool %d answers (%d busy, %d wrong); program %d rounds (%d busy, %d wrong)\n",
        nameOf(GetParam()), toolOk, toolBusy, toolBad, counts[0], counts[1], counts[2]);
    EXPECT_EQ(toolBad, 0);
    EXPECT_GT(toolOk, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(counts[2], 0);
    EXPECT_GT(counts[0], 0);
}

TEST_P(SharedAdapter, AHolderMakesOthersWaitAndItsDeathFreesTheAdapter) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        setAdapterLockName("vm holder");
        const auto server = serverFor("VM-A", GetParam());
        if (server->OpenPort() != Successful) ::_exit(1);
        ExclusiveBus hold(*server);
        char byte = hold.status() == Successful ? 'h' : 'x';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'h');

    const auto waiting = serverFor("VM-A", GetParam());
    waiting->setLockTimeout(300ms);
    // The legacy adapter is opened under its lock (only one process can
    // claim it), so the open itself waits; the HID adapter opens at once.
    EXPECT_EQ(waiting->OpenPort(), GetParam() == AdapterForm::Legacy ? Busy : Successful);
    EXPECT_EQ(readVout(*waiting), 0u);
    EXPECT_EQ(waiting->getLastStatus(), Busy);
    ASSERT_TRUE(waiting->lastLockHolder().has_value());
    EXPECT_EQ(waiting->lastLockHolder()->pid, holder);
    EXPECT_EQ(waiting->lastLockHolder()->program, "vm holder");

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    waiting->setLockTimeout(5s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readVout(*waiting), 0x1111u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

INSTANTIATE_TEST_SUITE_P(Forms, SharedAdapter,
                         ::testing::Values(AdapterForm::Hid, AdapterForm::Legacy),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace Korvane::Ravlon::vm

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // One line the run script reads: the suite's totals.
    const int status = RUN_ALL_TESTS();
    const auto* unit = ::testing::UnitTest::GetInstance();
    std::printf("adapters: %d passed, %d failed\n", unit->successful_test_count(),
                unit->failed_test_count());
    return status;
}
