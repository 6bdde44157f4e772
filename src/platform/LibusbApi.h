// The USB calls the legacy backend uses (libusb's, or WinUSB's on Windows),
// behind an interface so that the backend's translation of their results can
// be tested without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Korvane::Ravlon::platform {

struct UsbDeviceEntry {
    std::uint8_t bus;
    std::uint8_t address;
    std::uint16_t vendorId;
    std::uint16_t productId;
    // The system's own name of the device where it has one (a Windows device
    // path); empty where bus and address name it.
    std::string path = {};
};

struct UsbEndpoint {
    std::uint8_t address;     // bit 7 set: IN
    std::uint8_t attributes;  // bits 0..1: transfer type, 2 = bulk
    std::uint16_t maxPacketSize;
};

struct UsbInterface {
    int number;
    std::vector<UsbEndpoint> endpoints;  // of its first alternate setting
};

// The outcomes of a libusb call that the backend tells apart.
enum class UsbResult { Ok, Timeout, NoDevice, Stall, Overflow, Error };

// One opened USB device; destruction releases what it claimed and closes it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // The interfaces of the active configuration; empty when it cannot be read.
    virtual std::vector<UsbInterface> activeConfiguration() = 0;
    virtual UsbResult claimInterface(int number) = 0;
    // Bulk transfers; `transferred` is set also when the result is not Ok
    // (a timed-out transfer may have moved some bytes).
    virtual UsbResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                                int& transferred, unsigned timeoutMs) = 0;
    virtual UsbResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> bytes,
                               int& transferred, unsigned timeoutMs) = 0;
    virtual UsbResult clearHalt(std::uint8_t endpoint) = 0;
};

// A device's string descriptors (UTF-8), empty where it has none or they
// cannot be read.
struct UsbDeviceStrings {
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

class LibusbApi {
public:
    virtual ~LibusbApi() = default;
    virtual std::vector<UsbDeviceEntry> enumerate() = 0;
    // Reads the strings of a device enumerate() listed (which means opening
    // it); none by default.
    virtual UsbDeviceStrings strings(const UsbDeviceEntry& /*device*/) { return {}; }
    // Opens a device enumerate() listed.
    virtual std::unique_ptr<UsbDevice> open(const UsbDeviceEntry& device) = 0;
};

// The seam over the system's USB library (libusb; WinUSB on Windows).
std::shared_ptr<LibusbApi> makeLibusbLibrary();

}  // namespace Korvane::Ravlon::platform
