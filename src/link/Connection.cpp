// Opening and closing the adapter through the USB access layer.
#include <array>
#include <utility>

#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
constexpr char kReadPipe[] = "PIPE00";   // answers from the adapter
constexpr char kWritePipe[] = "PIPE01";  // frames to the adapter
}  // namespace

// Touches no adapter: the handles hold 0 ("never opened") until open().
Link::Link(std::shared_ptr<UsbIo> usb, const bool& oldDongle) noexcept
    : usb_(std::move(usb)), oldDongle_(oldDongle) {}

Link::~Link() {
    try {
        close();
    } catch (...) {
        // A destructor must not throw; the handles are gone with the object.
    }
}

Status Link::open() {
    // Handles held before are forgotten, not closed.
    forget();
    if (!usb_) {
        hid_ = false;
        return NoUSB;
    }
    if (connectHid()) {
        hid_ = true;
        return Successful;
    }
    hid_ = false;
    if (!oldDongle_) return NoUSB;

    std::array<char, UsbIo::kDevicePathSize> path{};
    if (usb_->OpenUsbDevice(path.data())) {
        path.back() = '\0';
        // The write pipe is opened even when the read pipe failed.
        readHandle_ = usb_->OpenUsbFile(path.data(), kReadPipe);
        writeHandle_ = usb_->OpenUsbFile(path.data(), kWritePipe);
    }
    return (readHandle_ != -1 && writeHandle_ != -1) ? Successful : NoUSB;
}

// What it opened before a failure stays stored (the next open or forget
// drops it).
bool Link::connectHid() {
    std::array<char, UsbIo::kDevicePathSize> path{};
    if (!usb_->OpenUsbDeviceHID(path.data())) return false;
    path.back() = '\0';
    readHandle_ = usb_->OpenUsbFile(path.data(), kReadPipe);
    if (readHandle_ == -1) return false;
    writeHandle_ = usb_->OpenUsbFile(path.data(), kWritePipe);
    if (writeHandle_ == -1) return false;
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    usb_->GetReportBufLen(readHandle_, &inLength, &outLength);
    inReportLength_ = inLength;
    outReportLength_ = outLength;
    return true;
}

void Link::forget() noexcept {
    readHandle_ = -1;
    writeHandle_ = -1;
}

// A never-opened link passes its 0 handles on; the access layer ignores them.
void Link::close() {
    for (std::intptr_t* handle : {&writeHandle_, &readHandle_}) {
        if (*handle == -1) continue;
        if (usb_) usb_->CloseUsbDevice(*handle);
        *handle = -1;
    }
}

}  // namespace Korvane::Ravlon::internal
