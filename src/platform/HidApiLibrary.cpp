// The HID seam over the hidapi library.
#include <hidapi.h>

#include <mutex>
#include <string>

#include "platform/HidApi.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#endif

#if defined(HID_API_VERSION) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
// Carries the HID interface over to hidapi: one class lists and opens devices, the other owns an
// opened hid_device and passes transfers straight to it. Library initialisation comes before the
// first listing or opening, and a process-wide mutex covers both, while transfers take no lock
// here. The report descriptor comes from hidapi when this macro is defined, otherwise on Linux
// from the device node at the path kept since opening, and elsewhere the request answers -1.
#define RAVLON_HIDAPI_HAS_REPORT_DESCRIPTOR 1
#endif

namespace Korvane::Ravlon::platform {

namespace {

#if !defined(RAVLON_HIDAPI_HAS_REPORT_DESCRIPTOR) && defined(__linux__)
// hidapi before 0.14 cannot hand out the report descriptor; on hidraw the
// device node answers it directly.
int hidrawReportDescriptor(const std::string& path, std::span<std::uint8_t> descriptor) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    int result = -1;
    hidraw_report_descriptor raw{};
    int size = 0;
    // The size must fit both the caller's buffer, which the memcpy fills, and raw.value, which the
    // ioctl fills. A descriptor too long for either gives -1, not a truncated copy.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 &&
        static_cast<std::size_t>(size) <= descriptor.size() && size <= HID_MAX_DESCRIPTOR_SIZE) {
        // HIDIOCGRDESC takes the number of bytes to fetch from raw.size, so it is set before the
        // call.
        raw.size = static_cast<std::uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &raw) == 0) {
            std::memcpy(descriptor.data(), raw.value, raw.size);
            result = static_cast<int>(raw.size);
        }
    }
    ::close(fd);
    return result;
}
#endif

// hidapi hands out wide strings; UTF-8 is what the rest of the library speaks.
std::string utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class HidDeviceLibrary final : public HidDevice {
public:
    HidDeviceLibrary(hid_device* device, std::string path)
        : device_(device), path_(std::move(path)) {}
    ~HidDeviceLibrary() override { hid_close(device_); }
    // A copy would hold the same hid_device and close it a second time.
    HidDeviceLibrary(const HidDeviceLibrary&) = delete;
    HidDeviceLibrary& operator=(const HidDeviceLibrary&) = delete;

    int write(std::span<const std::uint8_t> report) override {
        return hid_write(device_, report.data(), report.size());
    }

    int read(std::span<std::uint8_t> report, int timeoutMs) override {
        return hid_read_timeout(device_, report.data(), report.size(), timeoutMs);
    }

    int reportDescriptor(std::span<std::uint8_t> descriptor) override {
#if defined(RAVLON_HIDAPI_HAS_REPORT_DESCRIPTOR)
        return hid_get_report_descriptor(device_, descriptor.data(), descriptor.size());
#elif defined(__linux__)
        return hidrawReportDescriptor(path_, descriptor);
#else
        static_cast<void>(descriptor);
        return -1;
#endif
    }

private:
    hid_device* device_;
    std::string path_;
};

class HidApiLibrary final : public HidApi {
public:
    std::vector<HidDeviceEntry> enumerate(std::uint16_t vendorId,
                                          std::uint16_t productId) override {
        std::vector<HidDeviceEntry> found;
        if (!initialised()) return found;
        std::lock_guard<std::mutex> lock(libraryMutex());
        hid_device_info* list = hid_enumerate(vendorId, productId);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            found.push_back({d->path, d->vendor_id, d->product_id, utf8(d->serial_number),
                             utf8(d->manufacturer_string), utf8(d->product_string),
                             d->interface_number});
        }
        hid_free_enumeration(list);
        return found;
    }

    std::unique_ptr<HidDevice> open(const char* path) override {
        if (!initialised()) return nullptr;
        std::lock_guard<std::mutex> lock(libraryMutex());
        hid_device* device = hid_open_path(path);
        if (device == nullptr) return nullptr;
        return std::make_unique<HidDeviceLibrary>(device, path);
    }

private:
    // Enumeration and opening share the library's process-wide state, so
    // every layer in the process takes turns.
    static std::mutex& libraryMutex() {
        // One mutex serves every HidApiLibrary object, since it is static to the function and not
        // a member.
        static std::mutex mutex;
        return mutex;
    }

    // hid_init once per process; it is not safe to call concurrently.
    static bool initialised() {
        // The language runs this initialiser once even when threads arrive together. The result is
        // kept, so a failure lasts for the life of the process.
        static const bool ok = hid_init() == 0;
        return ok;
    }
};

}  // namespace

std::shared_ptr<HidApi> makeHidApiLibrary() { return std::make_shared<HidApiLibrary>(); }

}  // namespace Korvane::Ravlon::platform
