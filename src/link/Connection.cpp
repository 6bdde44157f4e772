// Opening and closing the adapter through the USB access layer, choosing it
// by the server object's selection, and binding the adapter's lock.
#include <array>
#include <string>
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

Status Link::open(bool afresh, AdapterLockHold* hold) {
    // Handles held before are forgotten, not closed.
    forget();
    hid_ = false;
    adapter_.reset();
    if (afresh) pinned_.reset();
    if (!usb_) return NoUSB;
    const AdapterSelector& selector = pinned_ ? *pinned_ : selector_;
    if (selector.by() != AdapterSelector::By::First) {
        for (AdapterInfo& info : listAdapters(*usb_)) {
            if (selector.matches(info)) return connect(std::move(info), hold);
        }
        return NoUSB;
    }

    std::array<char, UsbIo::kDevicePathSize> path{};
    if (usb_->OpenUsbDeviceHID(path.data())) {
        path.back() = '\0';
        if (connect(describe(AdapterKind::Hid, path.data()), hold) == Successful) return Successful;
    }
    if (!oldDongle_) return NoUSB;

    path.fill('\0');
    if (!usb_->OpenUsbDevice(path.data())) return NoUSB;
    path.back() = '\0';
    return connect(describe(AdapterKind::Legacy, path.data()), hold);
}

Status Link::connect(AdapterInfo info, AdapterLockHold* hold) {
    lock_ = nullptr;
    if (info.sharedAcrossProcesses) {
        // Without a lock file (a directory it cannot be made in) the adapter
        // is used unlocked, as before lock files existed.
        lock_ = AdapterLock::forKey(info.serialNumber.empty() ? info.path : info.serialNumber);
    }
    const bool hid = info.kind == AdapterKind::Hid;
    const bool underLock = !hid && info.sharedAcrossProcesses && lock_;
    AdapterLockHold ownHold;
    AdapterLockHold& held = hold != nullptr ? *hold : ownHold;
    if (underLock) {
        if (const Status s = holdAdapter(held); s != Successful) return s;
    }
    if (!(hid ? connectHid(info.path.c_str()) : connectLegacy(info.path.c_str()))) return NoUSB;
    hid_ = hid;
    opened(std::move(info));
    if (underLock && hold == nullptr) {
        ownHold.release();
        afterHold();
    }
    return Successful;
}

Status Link::takeHold(AdapterLockHold& hold) { return hold.take(lock_, lockTimeout_, lastHolder_); }

void Link::closeUnlessHeld() noexcept {
    if (lock_->holds() > 0) return;
    try {
        close();
    } catch (...) {
        // The handles are forgotten either way: the next operation opens again.
        forget();
    }
}

AdapterInfo Link::describe(AdapterKind kind, std::string_view path) const {
    if (auto* catalog = dynamic_cast<AdapterCatalog*>(usb_.get())) {
        if (auto known = catalog->describeAdapter(kind, path)) return std::move(*known);
    }
    AdapterInfo info;
    info.kind = kind;
    info.path = std::string(path);
    return info;
}

void Link::opened(AdapterInfo info) {
    if (!info.serialNumber.empty())
        pinned_ = AdapterSelector::bySerial(info.serialNumber, info.kind);
    adapter_ = std::move(info);
}

// What it opened before a failure stays stored (the next open or forget
// drops it).
bool Link::connectHid(const char* path) {
    readHandle_ = usb_->OpenUsbFile(path, kReadPipe);
    if (readHandle_ == -1) return false;
    writeHandle_ = usb_->OpenUsbFile(path, kWritePipe);
    if (writeHandle_ == -1) return false;
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    usb_->GetReportBufLen(readHandle_, &inLength, &outLength);
    inReportLength_ = inLength;
    outReportLength_ = outLength;
    return true;
}

bool Link::connectLegacy(const char* path) {
    // The write pipe is opened even when the read pipe failed.
    readHandle_ = usb_->OpenUsbFile(path, kReadPipe);
    writeHandle_ = usb_->OpenUsbFile(path, kWritePipe);
    return readHandle_ != -1 && writeHandle_ != -1;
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
