// The hidapi calls the HID backend uses, behind an interface so that the
// backend's translation of their results can be tested without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Korvane::Ravlon::platform {

struct HidDeviceEntry {
    std::string path;
    std::uint16_t vendorId;
    std::uint16_t productId;
    // The device's strings (UTF-8), empty where it has none.
    std::string serialNumber = {};
    std::string manufacturer = {};
    std::string product = {};
    int interfaceNumber = -1;
};

// One opened HID device; destruction closes it.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    // hid_write: the report id byte in front; the count written or -1.
    virtual int write(std::span<const std::uint8_t> report) = 0;
    // hid_read_timeout: the count read, 0 on timeout, -1 on error or removal.
    virtual int read(std::span<std::uint8_t> report, int timeoutMs) = 0;
    // The report descriptor's size in bytes, or -1 when it cannot be read.
    virtual int reportDescriptor(std::span<std::uint8_t> descriptor) = 0;
};

class HidApi {
public:
    virtual ~HidApi() = default;
    // The HID devices present; vendorId and productId narrow the search.
    virtual std::vector<HidDeviceEntry> enumerate(std::uint16_t vendorId,
                                                  std::uint16_t productId) = 0;
    virtual std::unique_ptr<HidDevice> open(const char* path) = 0;
};

// The seam over the hidapi library itself.
std::shared_ptr<HidApi> makeHidApiLibrary();

}  // namespace Korvane::Ravlon::platform
