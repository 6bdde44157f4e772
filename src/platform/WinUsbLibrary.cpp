// The legacy adapter's USB seam on Windows, over winusb.dll. SetupAPI lists
// the present USB devices (the class every USB device registers, so no
// interface GUID of the adapter's own installation is needed); the ids come
// from the device path ("...#vid_XXXX&pid_XXXX#..."), the strings from the
// device's string descriptors. A device opens as the first interface WinUSB
// serves; transfers are synchronous, each bounded by its pipe's transfer
// timeout.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/LibusbApi.h"
#include "platform/Win32Calls.h"

namespace Korvane::Ravlon::platform {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE: the interface class of every USB device.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr USHORT kEnglishUs = 0x0409;
constexpr std::size_t kDeviceDescriptorSize = 18;

// ERROR_NO_SUCH_DEVICE, which mingw-w64's headers lack.
constexpr DWORD kErrorNoSuchDevice = 433;

// What a failed WinUSB call left in GetLastError, in the seam's terms.
UsbResult lastResult() {
    switch (GetLastError()) {
        case ERROR_SEM_TIMEOUT: return UsbResult::Timeout;
        // A stalled endpoint.
        case ERROR_GEN_FAILURE: return UsbResult::Stall;
        // The device is gone (unplugged, or its driver stopped).
        case ERROR_DEVICE_NOT_CONNECTED:
        case kErrorNoSuchDevice:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BAD_COMMAND:
        case ERROR_INVALID_HANDLE: return UsbResult::NoDevice;
        default: return UsbResult::Error;
    }
}

// "vid_1209" in a device path, case as Windows writes it.
std::optional<std::uint16_t> idAfter(std::string_view path, std::string_view key) {
    for (std::size_t at = 0; at + key.size() + 4 <= path.size(); ++at) {
        bool match = true;
        for (std::size_t k = 0; k < key.size() && match; ++k) {
            match = std::tolower(static_cast<unsigned char>(path[at + k])) == key[k];
        }
        if (!match) continue;
        unsigned value = 0;
        const char* first = path.data() + at + key.size();
        const auto [end, error] = std::from_chars(first, first + 4, value, 16);
        if (error == std::errc{} && end == first + 4) return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

// The instance part of a device path ("\\?\usb#vid_..&pid_..#INSTANCE#{guid}")
// is the device's serial number when it reports one; Windows makes one up,
// with '&' in it, when it does not.
std::string serialInPath(std::string_view path) {
    const auto first = path.find('#');
    if (first == std::string_view::npos) return {};
    const auto second = path.find('#', first + 1);
    if (second == std::string_view::npos) return {};
    const auto third = path.find('#', second + 1);
    if (third == std::string_view::npos) return {};
    const std::string_view instance = path.substr(second + 1, third - second - 1);
    if (instance.empty() || instance.find('&') != std::string_view::npos) return {};
    return std::string(instance);
}

// An opened device: the file handle and WinUSB's handle of its first
// interface.
class WinUsbHandles {
public:
    WinUsbHandles(const Win32Calls& calls, const std::string& path)
        : calls_(calls),
          file_(calls, calls.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr)) {
        if (file_.valid() && !calls_.usbInitialize(file_.get(), &usb_)) usb_ = nullptr;
    }
    ~WinUsbHandles() {
        if (usb_ != nullptr) calls_.usbFree(usb_);
    }
    WinUsbHandles(const WinUsbHandles&) = delete;
    WinUsbHandles& operator=(const WinUsbHandles&) = delete;

    bool valid() const { return usb_ != nullptr; }
    WINUSB_INTERFACE_HANDLE usb() const { return usb_; }
    const Win32Calls& calls() const { return calls_; }

    // The string descriptor at `index` in UTF-8; empty where there is none.
    std::string text(std::uint8_t index) const {
        if (index == 0) return {};
        std::array<std::uint8_t, 256> buffer{};
        ULONG length = 0;
        if (!calls_.usbDescriptor(usb_, USB_STRING_DESCRIPTOR_TYPE, index, kEnglishUs,
                                  buffer.data(), static_cast<ULONG>(buffer.size()), &length)) {
            return {};
        }
        // bLength, bDescriptorType, then UTF-16LE units.
        const std::size_t size = std::min<std::size_t>({length, buffer[0], buffer.size()});
        if (size < 4 || buffer[1] != USB_STRING_DESCRIPTOR_TYPE) return {};
        std::array<wchar_t, 127> wide{};
        const std::size_t units = (size - 2) / 2;
        for (std::size_t k = 0; k < units; ++k) {
            wide[k] = static_cast<wchar_t>(buffer[2 + 2 * k] | (buffer[3 + 2 * k] << 8));
        }
        return utf8Of(wide.data(), static_cast<int>(units));
    }

private:
    const Win32Calls& calls_;
    DeviceHandle file_;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

class WinUsbDevice final : public UsbDevice {
public:
    explicit WinUsbDevice(std::unique_ptr<WinUsbHandles> handles) : handles_(std::move(handles)) {}

    // WinUSB hands out the first interface; its endpoints are its pipes.
    std::vector<UsbInterface> activeConfiguration() override {
        USB_INTERFACE_DESCRIPTOR setting{};
        if (!calls().usbInterfaceSettings(handles_->usb(), 0, &setting)) return {};
        // (Windows' headers make "interface" a keyword.)
        UsbInterface first{setting.bInterfaceNumber, {}};
        for (UCHAR k = 0; k < setting.bNumEndpoints; ++k) {
            WINUSB_PIPE_INFORMATION pipe{};
            if (!calls().usbPipe(handles_->usb(), 0, k, &pipe)) continue;
            first.endpoints.push_back(
                {pipe.PipeId, static_cast<std::uint8_t>(pipe.PipeType), pipe.MaximumPacketSize});
        }
        interfaceNumber_ = first.number;
        return {first};
    }

    // WinUSB claimed the interface when it opened the device.
    UsbResult claimInterface(int number) override {
        return number == interfaceNumber_ ? UsbResult::Ok : UsbResult::Error;
    }

    UsbResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                        int& transferred, unsigned timeoutMs) override {
        transferred = 0;
        if (!timeoutFor(endpoint, timeoutMs)) return lastResult();
        ULONG moved = 0;
        // WinUSB takes a mutable buffer for both directions; it does not
        // change the bytes of an OUT transfer.
        auto* data = const_cast<UCHAR*>(bytes.data());
        const bool ok = calls().usbWritePipe(handles_->usb(), endpoint, data,
                                             static_cast<ULONG>(bytes.size()), &moved, nullptr);
        transferred = static_cast<int>(moved);
        return ok ? UsbResult::Ok : lastResult();
    }

    UsbResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> bytes, int& transferred,
                       unsigned timeoutMs) override {
        transferred = 0;
        if (!timeoutFor(endpoint, timeoutMs)) return lastResult();
        ULONG moved = 0;
        const bool ok = calls().usbReadPipe(handles_->usb(), endpoint, bytes.data(),
                                            static_cast<ULONG>(bytes.size()), &moved, nullptr);
        transferred = static_cast<int>(moved);
        return ok ? UsbResult::Ok : lastResult();
    }

    UsbResult clearHalt(std::uint8_t endpoint) override {
        return calls().usbResetPipe(handles_->usb(), endpoint) ? UsbResult::Ok : lastResult();
    }

private:
    const Win32Calls& calls() const { return handles_->calls(); }

    // A pipe's transfer timeout is a policy of the pipe: set when it changes.
    bool timeoutFor(std::uint8_t endpoint, unsigned timeoutMs) {
        auto& set = timeouts_[(endpoint & 0x0F) | ((endpoint & 0x80) >> 3)];
        if (set == timeoutMs) return true;
        ULONG value = timeoutMs;
        if (!calls().usbSetPipePolicy(handles_->usb(), endpoint, PIPE_TRANSFER_TIMEOUT,
                                      sizeof value, &value)) {
            return false;
        }
        set = timeoutMs;
        return true;
    }

    std::unique_ptr<WinUsbHandles> handles_;
    int interfaceNumber_ = -1;
    // By endpoint number and direction; 0: none set yet (WinUSB's own: none).
    std::array<unsigned, 32> timeouts_{};
};

class WinUsbLibrary final : public LibusbApi {
public:
    explicit WinUsbLibrary(const Win32Calls& calls) : calls_(calls) {}

    std::vector<UsbDeviceEntry> enumerate() override {
        std::vector<UsbDeviceEntry> found;
        for (std::string& path : deviceInterfacePaths(calls_, kUsbDeviceInterface)) {
            const auto vendor = idAfter(path, "vid_");
            const auto product = idAfter(path, "pid_");
            if (!vendor || !product) continue;
            found.push_back({0, 0, *vendor, *product, std::move(path)});
        }
        return found;
    }

    // A device another program holds cannot be opened: its serial number
    // then comes from its path, where Windows keeps it.
    UsbDeviceStrings strings(const UsbDeviceEntry& entry) override {
        UsbDeviceStrings found;
        const WinUsbHandles handles(calls_, entry.path);
        std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
        ULONG length = 0;
        if (handles.valid() &&
            calls_.usbDescriptor(handles.usb(), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor.data(),
                                 static_cast<ULONG>(descriptor.size()), &length) &&
            length == descriptor.size()) {
            // iManufacturer, iProduct and iSerialNumber are bytes 14..16.
            found.manufacturer = handles.text(descriptor[14]);
            found.product = handles.text(descriptor[15]);
            found.serialNumber = handles.text(descriptor[16]);
        }
        if (found.serialNumber.empty()) found.serialNumber = serialInPath(entry.path);
        return found;
    }

    std::unique_ptr<UsbDevice> open(const UsbDeviceEntry& entry) override {
        auto handles = std::make_unique<WinUsbHandles>(calls_, entry.path);
        if (!handles->valid()) return nullptr;
        return std::make_unique<WinUsbDevice>(std::move(handles));
    }

private:
    const Win32Calls& calls_;
};

}  // namespace

std::shared_ptr<LibusbApi> makeWinUsbLibrary(const Win32Calls& calls) {
    return std::make_shared<WinUsbLibrary>(calls);
}

std::shared_ptr<LibusbApi> makeLibusbLibrary() { return makeWinUsbLibrary(systemWin32Calls()); }

}  // namespace Korvane::Ravlon::platform
