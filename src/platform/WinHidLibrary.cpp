// The HID seam on Windows: SetupAPI lists the HID interfaces, hid.dll tells
// their vendor and product ids, strings (the serial number) and report lengths, and overlapped
// ReadFile and WriteFile move the reports with timeouts. The seam's contract is the one the hidapi
// implementation keeps: reads of an unnumbered report come without the report id byte, writes carry
// it in front.
#include <windows.h>

#include <setupapi.h>
// mingw-w64's hid.dll headers have no C++ guard of their own, and hidsdi.h
// declares the types hidpi.h uses, so it comes first.
extern "C" {
// clang-format off
#include <hidsdi.h>
#include <hidpi.h>
// clang-format on
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/HidApi.h"

namespace Korvane::Ravlon::platform {

namespace {

// How long one output report may take to go out (hidapi waits as long).
constexpr DWORD kWriteTimeoutMs = 1000;

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

struct ReportSizes {
    USHORT input = 0;
    USHORT output = 0;
};

bool reportSizes(HANDLE device, ReportSizes& sizes) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) return false;
    HIDP_CAPS caps{};
    const bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    sizes = {caps.InputReportByteLength, caps.OutputReportByteLength};
    return ok;
}

// One overlapped transfer on `device`, waited for at most `timeoutMs`:
// the count moved, 0 on timeout, -1 on failure or removal.
template <class Start>
int overlapped(HANDLE device, DWORD timeoutMs, Start&& start) {
    OVERLAPPED transfer{};
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return -1;
    transfer.hEvent = event.get();
    DWORD moved = 0;
    if (!start(&transfer) && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event.get(), timeoutMs) != WAIT_OBJECT_0) {
        CancelIo(device);
        // The cancelled transfer ends before its buffer goes out of scope.
        if (GetOverlappedResult(device, &transfer, &moved, TRUE)) return static_cast<int>(moved);
        return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
    }
    if (!GetOverlappedResult(device, &transfer, &moved, FALSE)) return -1;
    return static_cast<int>(moved);
}

class WinHidDevice final : public HidDevice {
public:
    WinHidDevice(HANDLE device, ReportSizes sizes)
        : device_(device), sizes_(sizes), input_(sizes.input), output_(sizes.output) {}

    int write(std::span<const std::uint8_t> report) override {
        if (report.empty() || output_.empty()) return -1;
        // Windows takes whole output reports: the rest of a short one is zero.
        const std::size_t n = std::min(report.size(), output_.size());
        std::fill(output_.begin(), output_.end(), std::uint8_t{0});
        std::memcpy(output_.data(), report.data(), n);
        const int written = overlapped(device_.get(), kWriteTimeoutMs, [&](OVERLAPPED* o) {
            return WriteFile(device_.get(), output_.data(), static_cast<DWORD>(output_.size()),
                             nullptr, o) != 0;
        });
        if (written <= 0) return -1;
        return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(written)));
    }

    int read(std::span<std::uint8_t> report, int timeoutMs) override {
        if (input_.empty()) return -1;
        const int count = overlapped(
            device_.get(), static_cast<DWORD>(std::max(timeoutMs, 0)), [&](OVERLAPPED* o) {
                return ReadFile(device_.get(), input_.data(), static_cast<DWORD>(input_.size()),
                                nullptr, o) != 0;
            });
        if (count <= 0) return count;
        // Report id 0 means the device does not number its reports: hand
        // out the report alone.
        std::span<const std::uint8_t> got(input_.data(), static_cast<std::size_t>(count));
        if (got.front() == 0) got = got.subspan(1);
        const std::size_t n = std::min(got.size(), report.size());
        std::memcpy(report.data(), got.data(), n);
        return static_cast<int>(n);
    }

    // Windows does not hand out a device's report descriptor; the backend
    // then takes its fallback lengths, which the reads and writes above
    // fit to the device's own.
    int reportDescriptor(std::span<std::uint8_t>) override { return -1; }

private:
    Handle device_;
    ReportSizes sizes_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
};

// The device paths of every present HID interface.
std::vector<std::string> hidInterfacePaths() {
    std::vector<std::string> paths;
    GUID hidGuid{};
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &entry); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &entry, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &entry, detail, size, nullptr, nullptr)) {
            paths.emplace_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// One of the device's strings in UTF-8; empty where it has none.
template <class Query>
std::string deviceString(HANDLE device, Query&& query) {
    // USB string descriptors hold at most 126 UTF-16 units.
    wchar_t wide[128] = {};
    if (!query(device, wide, static_cast<ULONG>(sizeof wide - sizeof(wchar_t)))) return {};
    char text[512];
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return n > 1 ? std::string(text, static_cast<std::size_t>(n - 1)) : std::string();
}

// Opened without read or write access: enough to ask the ids and strings,
// also of devices the system keeps for itself (keyboards, mice).
bool describe(const std::string& path, HidDeviceEntry& entry) {
    Handle query(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!query.valid()) return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(query.get(), &attributes)) return false;
    entry.path = path;
    entry.vendorId = attributes.VendorID;
    entry.productId = attributes.ProductID;
    entry.serialNumber = deviceString(query.get(), HidD_GetSerialNumberString);
    entry.manufacturer = deviceString(query.get(), HidD_GetManufacturerString);
    entry.product = deviceString(query.get(), HidD_GetProductString);
    return true;
}

class WinHidLibrary final : public HidApi {
public:
    // Ids 0 match any, as hidapi's enumeration does.
    std::vector<HidDeviceEntry> enumerate(std::uint16_t vendorId,
                                          std::uint16_t productId) override {
        std::vector<HidDeviceEntry> found;
        for (const std::string& path : hidInterfacePaths()) {
            HidDeviceEntry entry{path, 0, 0};
            if (!describe(path, entry)) continue;
            if (vendorId != 0 && entry.vendorId != vendorId) continue;
            if (productId != 0 && entry.productId != productId) continue;
            found.push_back(std::move(entry));
        }
        return found;
    }

    std::unique_ptr<HidDevice> open(const char* path) override {
        if (path == nullptr) return nullptr;
        HANDLE device =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device == INVALID_HANDLE_VALUE) return nullptr;
        ReportSizes sizes;
        if (!reportSizes(device, sizes) || sizes.input == 0 || sizes.output == 0) {
            CloseHandle(device);
            return nullptr;
        }
        return std::make_unique<WinHidDevice>(device, sizes);
    }
};

}  // namespace

std::shared_ptr<HidApi> makeHidApiLibrary() { return std::make_shared<WinHidLibrary>(); }

}  // namespace Korvane::Ravlon::platform
