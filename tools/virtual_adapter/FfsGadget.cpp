#include "FfsGadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Korvane::Ravlon::virtual_adapter {

namespace {

// Six characters and the NUL fit the buffer: 0x1A2B becomes "0x1a2b", and 5 becomes "0x0005".
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// configfs refuses rewrites of an open file's content, so each write opens,
// writes and closes; the result of close tells whether the kernel took it.
bool writeWhole(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && wrote;
}

}  // namespace

FfsGadget::FfsGadget(GadgetSettings settings) : settings_(std::move(settings)) {}

FfsGadget::~FfsGadget() { teardown(); }

// Reads errno, so it must follow the failing call directly; checks without a failing system call
// set errno themselves first. It returns false so that callers can return its result.
bool FfsGadget::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

// An existing directory counts as a failure, so the undo list holds only directories made here.
bool FfsGadget::makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) return fail("mkdir " + path);
    undo_.push_back([path] { rmdir(path.c_str()); });
    return true;
}

// Needs no undo: configfs attribute files disappear with the directory that owns them.
bool FfsGadget::writeText(const std::string& path, const std::string& text) {
    return writeWhole(path, text) || fail("writing " + path);
}

bool FfsGadget::mountConfigfs() {
    if (isDirectory(settings_.configfs + "/usb_gadget")) return true;
    if (mount("none", settings_.configfs.c_str(), "configfs", 0, nullptr) != 0 && errno != EBUSY) {
        return fail("mounting configfs at " + settings_.configfs);
    }
    if (!isDirectory(settings_.configfs + "/usb_gadget")) {
        errno = ENOENT;
        return fail(settings_.configfs +
                    "/usb_gadget (load the libcomposite, usb_f_fs and dummy_hcd modules)");
    }
    return true;
}

bool FfsGadget::create() {
    if (!mountConfigfs()) return false;
    root_ = settings_.configfs + "/usb_gadget/" + settings_.gadgetName;
    if (isDirectory(root_)) {
        errno = EEXIST;
        return fail("gadget " + root_ +
                    " (another virtual adapter is running, or one was killed"
                    " before it removed its gadget)");
    }
    const std::string function = root_ + "/functions/ffs." + settings_.instance;
    const std::string config = root_ + "/configs/c.1";
    const bool made = makeDir(root_) && writeText(root_ + "/idVendor", hex4(settings_.vendor)) &&
                      writeText(root_ + "/idProduct", hex4(settings_.product)) &&
                      writeText(root_ + "/bcdUSB", "0x0200") && makeDir(root_ + "/strings/0x409") &&
                      writeText(root_ + "/strings/0x409/manufacturer", "Ravlon") &&
                      writeText(root_ + "/strings/0x409/product", settings_.productName) &&
                      writeText(root_ + "/strings/0x409/serialnumber", settings_.serial) &&
                      makeDir(config) && makeDir(config + "/strings/0x409") &&
                      writeText(config + "/strings/0x409/configuration", "legacy adapter") &&
                      writeText(config + "/MaxPower", "100") && makeDir(function);
    if (!made) return false;

    const std::string link = config + "/ffs." + settings_.instance;
    if (symlink(function.c_str(), link.c_str()) != 0) return fail("linking " + link);
    undo_.push_back([link] { unlink(link.c_str()); });

    if (!isDirectory(settings_.ffsDir)) {
        std::error_code ignored;
        std::filesystem::create_directories(settings_.ffsDir, ignored);
        undo_.push_back([dir = settings_.ffsDir] { rmdir(dir.c_str()); });
    }
    if (mount(settings_.instance.c_str(), settings_.ffsDir.c_str(), "functionfs", 0, nullptr) != 0)
        return fail("mounting functionfs at " + settings_.ffsDir);
    undo_.push_back([dir = settings_.ffsDir] { umount2(dir.c_str(), MNT_DETACH); });
    return true;
}

std::string FfsGadget::chooseUdc() {
    if (!settings_.udc.empty()) return settings_.udc;
    std::error_code ec;
    // Returns on the first entry, in whatever order the directory lists them. If the directory
    // can't be read, the loop has no entries and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", ec))
        return entry.path().filename().string();
    return {};
}

bool FfsGadget::bind() {
    const std::string udc = chooseUdc();
    if (udc.empty()) {
        errno = ENODEV;
        return fail("/sys/class/udc (no USB device controller; load dummy_hcd)");
    }
    if (!writeText(root_ + "/UDC", udc)) return false;
    bound_ = true;
    return true;
}

void FfsGadget::unbind() {
    if (!bound_) return;
    // Clearing the flag first makes a repeated call harmless, such as the one from teardown()
    // after an explicit unbind().
    bound_ = false;
    writeWhole(root_ + "/UDC", "\n");
}

// Each undo is dropped once run, so a second call, for instance from the destructor, finds nothing
// to do. The controller is released first, before the tree under it is taken apart.
void FfsGadget::teardown() {
    unbind();
    while (!undo_.empty()) {
        undo_.back()();
        undo_.pop_back();
    }
}

}  // namespace Korvane::Ravlon::virtual_adapter
