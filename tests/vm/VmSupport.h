// Helpers of the programs that run inside the test machine: a running
// ravlon-virtual-adapter process, and whether the kernel presents its device.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Ravlon::vm {

using namespace std::chrono_literals;

enum class AdapterForm { Hid, Legacy };

// The board the adapters present in the machine's programs.
inline constexpr const char* kTestBoard = R"(# board of the end-to-end suite
device 0xB0 name vm-regulator
byte 0x01 0x80
word 0x21 0x0266
word 0x8B 0x1234 ro
extended 0x10 word 0xBEEF
block 0x99 "RAVLON-VM"
device 0x40 name vm-monitor
word 0x88 0x4321 ro
)";

struct AdapterIds {
    std::uint16_t vendor;
    std::uint16_t product;
};

// The ids the backends look for, as the environment sets them.
AdapterIds hidIds();
AdapterIds legacyIds();

// Whether hidapi (hidraw) lists a device with these ids.
bool hidDevicePresent(AdapterIds ids);
// Whether libusb lists a device with these ids.
bool usbDevicePresent(AdapterIds ids);

// Polls until the device's presence equals `present`, at most `limit`.
bool waitForDevice(AdapterForm form, bool present, std::chrono::milliseconds limit = 10s);

// Whether the library's list of adapters holds one of this form with this
// serial number, and the same wait for it.
bool adapterListed(AdapterForm form, const std::string& serial);
bool waitForAdapter(AdapterForm form, const std::string& serial, bool present,
                    std::chrono::milliseconds limit = 10s);

// A ravlon-virtual-adapter child process (path from RAVLON_VIRTUAL_ADAPTER,
// else the one built beside this program).
class VirtualAdapter {
public:
    VirtualAdapter() = default;
    ~VirtualAdapter();
    VirtualAdapter(const VirtualAdapter&) = delete;
    VirtualAdapter& operator=(const VirtualAdapter&) = delete;

    // Starts it and waits until its device is listed (with options
    // {"--serial", S}: until the library lists an adapter of serial number S,
    // so that several can run at once). On failure error() tells why, with
    // the adapter's own output.
    bool start(AdapterForm form, const std::string& boardFile = {},
               const std::vector<std::string>& options = {});
    // SIGTERM, then waits for its exit and for its device to disappear.
    // Returns false unless it exited with status 0 and its device went away.
    bool stop();
    // SIGKILL: the process dies wherever it is, and the kernel removes its
    // device as its files close (for the HID form, uhid destroys the device).
    // Returns false unless the device went away.
    bool kill();

    bool running() const { return pid_ > 0; }
    int exitStatus() const { return exitStatus_; }
    const std::string& error() const { return error_; }

private:
    bool reap(std::chrono::milliseconds limit);
    std::string output() const;

    bool present(bool wanted, std::chrono::milliseconds limit);

    AdapterForm form_ = AdapterForm::Hid;
    std::string serial_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string logFile_;
    std::string error_;
};

// Writes text to a fresh temporary file and returns its path.
std::string writeTempFile(const std::string& text);

}  // namespace Korvane::Ravlon::vm
