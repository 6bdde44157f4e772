// The HID seam on Windows: SetupAPI lists the HID interfaces, hid.dll tells
// their vendor and product ids, strings (the serial number) and report lengths, and overlapped
// ReadFile and WriteFile move the reports with timeouts. The seam's contract is the one the hidapi
// implementation keeps: reads of an unnumbered report come without the report id byte, writes carry
// it in front.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/HidApi.h"
#include "platform/Win32Calls.h"

namespace Korvane::Ravlon::platform {

namespace {

// How long one output report may take to go out (hidapi waits as long).
constexpr DWORD kWriteTimeoutMs = 1000;

struct ReportSizes {
    USHORT input = 0;
    USHORT output = 0;
};

bool reportSizes(const Win32Calls& calls, HANDLE device, ReportSizes& sizes) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!calls.hidPreparsedData(device, &preparsed)) return false;
    HIDP_CAPS caps{};
    const bool ok = calls.hidCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    calls.hidFreePreparsedData(preparsed);
    sizes = {caps.InputReportByteLength, caps.OutputReportByteLength};
    return ok;
}

// One overlapped transfer on `device`, waited for at most `timeoutMs`:
// the count moved, 0 on timeout, -1 on failure or removal.
template <class Start>
int overlapped(const Win32Calls& calls, HANDLE device, HANDLE event, DWORD timeoutMs,
               Start&& start) {
    OVERLAPPED transfer{};
    ResetEvent(event);
    transfer.hEvent = event;
    DWORD moved = 0;
    if (!start(&transfer) && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0) {
        calls.cancelIo(device);
        // The cancelled transfer ends before its buffer goes out of scope.
        if (calls.getOverlappedResult(device, &transfer, &moved, TRUE)) {
            return static_cast<int>(moved);
        }
        return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
    }
    if (!calls.getOverlappedResult(device, &transfer, &moved, FALSE)) return -1;
    return static_cast<int>(moved);
}

// The event a device's transfers wait on, one for its life.
struct Event {
    Event() : handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle != nullptr) CloseHandle(handle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

class WinHidDevice final : public HidDevice {
public:
    WinHidDevice(const Win32Calls& calls, HANDLE device, ReportSizes sizes)
        : calls_(calls), device_(calls, device), input_(sizes.input), output_(sizes.output) {}

    int write(std::span<const std::uint8_t> report) override {
        if (report.empty() || output_.empty() || event_.handle == nullptr) return -1;
        // Windows takes whole output reports: the rest of a short one is zero.
        const std::size_t n = std::min(report.size(), output_.size());
        std::fill(output_.begin(), output_.end(), std::uint8_t{0});
        std::memcpy(output_.data(), report.data(), n);
        const int written =
            overlapped(calls_, device_.get(), event_.handle, kWriteTimeoutMs, [&](OVERLAPPED* o) {
                return calls_.writeFile(device_.get(), output_.data(),
                                        static_cast<DWORD>(output_.size()), nullptr, o) != 0;
            });
        if (written <= 0) return -1;
        return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(written)));
    }

    int read(std::span<std::uint8_t> report, int timeoutMs) override {
        if (input_.empty() || event_.handle == nullptr) return -1;
        const int count = overlapped(
            calls_, device_.get(), event_.handle, static_cast<DWORD>(std::max(timeoutMs, 0)),
            [&](OVERLAPPED* o) {
                return calls_.readFile(device_.get(), input_.data(),
                                       static_cast<DWORD>(input_.size()), nullptr, o) != 0;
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
    const Win32Calls& calls_;
    DeviceHandle device_;
    Event event_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
};

// One of the device's strings in UTF-8; empty where it has none.
template <class Query>
std::string deviceString(HANDLE device, Query query) {
    // USB string descriptors hold at most 126 UTF-16 units.
    wchar_t wide[128] = {};
    if (!query(device, wide, static_cast<ULONG>(sizeof wide - sizeof(wchar_t)))) return {};
    return utf8Of(wide);
}

// Opened without read or write access: enough to ask the ids and strings,
// also of devices the system keeps for itself (keyboards, mice).
bool describe(const Win32Calls& calls, const std::string& path, HidDeviceEntry& entry) {
    DeviceHandle query(
        calls, calls.createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!query.valid()) return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!calls.hidAttributes(query.get(), &attributes)) return false;
    entry.path = path;
    entry.vendorId = attributes.VendorID;
    entry.productId = attributes.ProductID;
    entry.serialNumber = deviceString(query.get(), calls.hidSerialNumber);
    entry.manufacturer = deviceString(query.get(), calls.hidManufacturer);
    entry.product = deviceString(query.get(), calls.hidProduct);
    return true;
}

class WinHidLibrary final : public HidApi {
public:
    explicit WinHidLibrary(const Win32Calls& calls) : calls_(calls) {}

    // Ids 0 match any, as hidapi's enumeration does.
    std::vector<HidDeviceEntry> enumerate(std::uint16_t vendorId,
                                          std::uint16_t productId) override {
        std::vector<HidDeviceEntry> found;
        GUID hidGuid{};
        calls_.hidGuid(&hidGuid);
        for (const std::string& path : deviceInterfacePaths(calls_, hidGuid)) {
            HidDeviceEntry entry{path, 0, 0};
            if (!describe(calls_, path, entry)) continue;
            if (vendorId != 0 && entry.vendorId != vendorId) continue;
            if (productId != 0 && entry.productId != productId) continue;
            found.push_back(std::move(entry));
        }
        return found;
    }

    std::unique_ptr<HidDevice> open(const char* path) override {
        if (path == nullptr) return nullptr;
        HANDLE device = calls_.createFile(path, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device == INVALID_HANDLE_VALUE || device == nullptr) return nullptr;
        ReportSizes sizes;
        if (!reportSizes(calls_, device, sizes) || sizes.input == 0 || sizes.output == 0) {
            calls_.closeHandle(device);
            return nullptr;
        }
        return std::make_unique<WinHidDevice>(calls_, device, sizes);
    }

private:
    const Win32Calls& calls_;
};

}  // namespace

std::shared_ptr<HidApi> makeWinHidLibrary(const Win32Calls& calls) {
    return std::make_shared<WinHidLibrary>(calls);
}

std::shared_ptr<HidApi> makeHidApiLibrary() { return makeWinHidLibrary(systemWin32Calls()); }

}  // namespace Korvane::Ravlon::platform
