/*
 * Runs the virtual adapter program as a child process and tells from the system's device listings
 * whether its device has come or gone. start() forks the program and polls until the device is
 * listed or the child exits; stop() and kill() signal the child, collect it through reap() and
 * then poll until the device is gone. Without a serial number a device is recognised by its USB
 * ids, with one through the library's adapter list. pid_ ties these calls together: it is positive
 * while a child is still to be collected and -1 otherwise.
 */
#include "VmSupport.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ravlon/Adapters.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::vm {

namespace {

std::string adapterProgram() {
    // An empty variable counts as unset, so the path fixed at compile time is used.
    if (const char* path = std::getenv("RAVLON_VIRTUAL_ADAPTER"); path && *path) return path;
    return RAVLON_VIRTUAL_ADAPTER_PATH;
}

}  // namespace

AdapterIds hidIds() {
    const auto options = usbBackendOptionsFromEnvironment();
    return {options.hidVendorId, options.hidProductId};
}

AdapterIds legacyIds() {
    const auto options = usbBackendOptionsFromEnvironment();
    return {options.legacyVendorId, options.legacyProductId};
}

bool hidDevicePresent(AdapterIds ids) {
    hid_device_info* list = hid_enumerate(ids.vendor, ids.product);
    // hid_enumerate returns null both when nothing matches and when it fails, so either reads as
    // absent.
    const bool found = list != nullptr;
    hid_free_enumeration(list);
    return found;
}

bool usbDevicePresent(AdapterIds ids) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return false;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor d{};
        found = libusb_get_device_descriptor(devices[i], &d) == 0 && d.idVendor == ids.vendor &&
                d.idProduct == ids.product;
    }
    // A negative count is an error code and comes with no list to free. The 1 also drops the
    // reference held on each device, which has to happen before libusb_exit.
    if (count >= 0) libusb_free_device_list(devices, 1);
    libusb_exit(context);
    return found;
}

bool waitForDevice(AdapterForm form, bool present, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool now =
            form == AdapterForm::Hid ? hidDevicePresent(hidIds()) : usbDevicePresent(legacyIds());
        // The check comes before the deadline test, so a limit of 0 ms still probes once; start()
        // relies on that.
        if (now == present) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool adapterListed(AdapterForm form, const std::string& serial) {
    const AdapterKind kind = form == AdapterForm::Hid ? AdapterKind::Hid : AdapterKind::Legacy;
    const auto usb = makeHardwareUsbIo(usbBackendOptionsFromEnvironment());
    for (const AdapterInfo& info : listAdapters(*usb)) {
        if (info.kind == kind && info.serialNumber == serial) return true;
    }
    return false;
}

bool waitForAdapter(AdapterForm form, const std::string& serial, bool present,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (adapterListed(form, serial) == present) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool VirtualAdapter::present(bool wanted, std::chrono::milliseconds limit) {
    return serial_.empty() ? waitForDevice(form_, wanted, limit)
                           : waitForAdapter(form_, serial_, wanted, limit);
}

VirtualAdapter::~VirtualAdapter() {
    if (running()) stop();
    // Removed only after stop(), which may still quote the log in its error message.
    if (!logFile_.empty()) unlink(logFile_.c_str());
}

bool VirtualAdapter::start(AdapterForm form, const std::string& boardFile,
                           const std::vector<std::string>& options) {
    form_ = form;
    serial_.clear();
    // The bound leaves room for a value: with {"--serial", "VM-A"} only i = 0 is visited. A
    // trailing "--serial" is ignored here, and the last of several wins.
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] == "--serial") serial_ = options[i + 1];
    }
    // One log file serves every start() of this object; the child truncates it, so output() shows
    // the latest run.
    if (logFile_.empty()) logFile_ = writeTempFile("");
    const std::string program = adapterProgram();
    const char* formName = form == AdapterForm::Hid ? "hid" : "legacy";
    // The HID form takes its ids from the environment, as the backends do;
    // the legacy form gets them on the command line, so both ways are used.
    std::vector<std::string> args{program, "--form", formName};
    if (form == AdapterForm::Legacy) {
        char vendor[8];
        char product[8];
        std::snprintf(vendor, sizeof vendor, "%04x", legacyIds().vendor);
        std::snprintf(product, sizeof product, "%04x", legacyIds().product);
        args.insert(args.end(), {"--vid", vendor, "--pid", product});
    }
    if (!boardFile.empty()) args.insert(args.end(), {"--board", boardFile});
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer into the strings of args, which must not change before execv; the
    // closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        const int log = open(logFile_.c_str(), O_WRONLY | O_TRUNC);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; start() then reports status 127. _exit skips the exit
        // handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    pid_ = pid;
    exitStatus_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (present(true, 0ms)) return true;
        // Notices a child that ended early, so its status and output are reported without waiting
        // out the 10 s.
        if (reap(0ms)) {
            error_ = "the adapter exited with status " + std::to_string(exitStatus_) +
                     "; its output:\n" + output();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    error_ = "the adapter's device did not appear within 10 s; its output:\n" + output();
    stop();
    return false;
}

bool VirtualAdapter::reap(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG keeps the call from blocking, which lets the loop enforce the limit.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            // A death by signal is recorded as 128 plus its number, so SIGKILL (9) gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool VirtualAdapter::stop() {
    if (!running()) return true;
    ::kill(pid_, SIGTERM);
    bool clean = reap(5s);
    if (!clean) {
        error_ = "the adapter did not exit within 5 s of SIGTERM; its output:\n" + output();
        ::kill(pid_, SIGKILL);
        reap(5s);
    }
    // A child that dies of SIGTERM instead of handling it has status 143 and counts as a failure
    // too.
    if (clean && exitStatus_ != 0) {
        error_ = "the adapter exited with status " + std::to_string(exitStatus_) +
                 " after SIGTERM; its output:\n" + output();
        clean = false;
    }
    // Waited for separately because the listing can lag behind the exit of the process.
    if (!present(false, 10s)) {
        error_ = "the adapter's device stayed after its exit";
        clean = false;
    }
    return clean;
}

// Unlike stop(), this does not judge the exit status, since a killed child cannot end with 0.
bool VirtualAdapter::kill() {
    if (!running()) return true;
    ::kill(pid_, SIGKILL);
    reap(5s);
    if (!present(false, 10s)) {
        error_ = "the adapter's device stayed after it was killed";
        return false;
    }
    return true;
}

std::string VirtualAdapter::output() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string writeTempFile(const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ravlon-vm-XXXXXX";
    // mkstemp fills in the X characters inside path itself and creates the file. Failure yields an
    // empty path; otherwise the caller has to unlink the file.
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    return path;
}

}  // namespace Korvane::Ravlon::vm
