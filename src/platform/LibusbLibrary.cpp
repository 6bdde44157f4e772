// The legacy adapter's seam over the libusb library.
#include <libusb.h>

#include <memory>

#include "platform/LibusbApi.h"

namespace Korvane::Ravlon::platform {

namespace {

UsbResult resultOf(int code) {
    switch (code) {
        case LIBUSB_SUCCESS: return UsbResult::Ok;
        case LIBUSB_ERROR_TIMEOUT: return UsbResult::Timeout;
        case LIBUSB_ERROR_NO_DEVICE: return UsbResult::NoDevice;
        case LIBUSB_ERROR_PIPE: return UsbResult::Stall;
        case LIBUSB_ERROR_OVERFLOW: return UsbResult::Overflow;
        default: return UsbResult::Error;
    }
}

constexpr std::uint8_t kTransferTypeMask = 0x03;
// Bits 11..12 of wMaxPacketSize count extra transactions per microframe.
constexpr std::uint16_t kPacketSizeMask = 0x07FF;

std::vector<UsbEndpoint> endpointsOf(const libusb_interface_descriptor& setting) {
    std::vector<UsbEndpoint> endpoints;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = setting.endpoint[e];
        endpoints.push_back({ep.bEndpointAddress,
                             static_cast<std::uint8_t>(ep.bmAttributes & kTransferTypeMask),
                             static_cast<std::uint16_t>(ep.wMaxPacketSize & kPacketSizeMask)});
    }
    return endpoints;
}

// A libusb context for one enumeration or one opened device. Where no udev
// daemon runs (containers, minimal systems) a context never learns of
// devices that arrive after its creation, so a long-lived one would miss an
// adapter plugged in, or plugged back, later.
struct ContextExit {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using Context = std::unique_ptr<libusb_context, ContextExit>;

// Empty on a machine without USB support: the layer then finds no adapter.
Context newContext() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return Context{};
    return Context{context};
}

class UsbDeviceLibrary final : public UsbDevice {
public:
    UsbDeviceLibrary(Context context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {
        // Lets a claim take the interface from a kernel driver and give it back.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
    }
    ~UsbDeviceLibrary() override {
        if (claimed_ >= 0) libusb_release_interface(handle_, claimed_);
        libusb_close(handle_);
    }
    UsbDeviceLibrary(const UsbDeviceLibrary&) = delete;
    UsbDeviceLibrary& operator=(const UsbDeviceLibrary&) = delete;

    std::vector<UsbInterface> activeConfiguration() override {
        std::vector<UsbInterface> interfaces;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) {
            return interfaces;
        }
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            if (interface.num_altsetting < 1) continue;
            const libusb_interface_descriptor& first = interface.altsetting[0];
            interfaces.push_back({first.bInterfaceNumber, endpointsOf(first)});
        }
        libusb_free_config_descriptor(config);
        return interfaces;
    }

    UsbResult claimInterface(int number) override {
        const UsbResult result = resultOf(libusb_claim_interface(handle_, number));
        if (result == UsbResult::Ok) claimed_ = number;
        return result;
    }

    UsbResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                        int& transferred, unsigned timeoutMs) override {
        transferred = 0;
        // libusb takes a mutable buffer for both directions; it does not
        // change the bytes of an OUT transfer.
        auto* data = const_cast<unsigned char*>(bytes.data());
        return resultOf(libusb_bulk_transfer(
            handle_, endpoint, data, static_cast<int>(bytes.size()), &transferred, timeoutMs));
    }

    UsbResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> bytes, int& transferred,
                       unsigned timeoutMs) override {
        transferred = 0;
        return resultOf(libusb_bulk_transfer(handle_, endpoint, bytes.data(),
                                             static_cast<int>(bytes.size()), &transferred,
                                             timeoutMs));
    }

    UsbResult clearHalt(std::uint8_t endpoint) override {
        return resultOf(libusb_clear_halt(handle_, endpoint));
    }

private:
    Context context_;  // outlives the handle: the destructor closes the handle first
    libusb_device_handle* handle_;
    int claimed_ = -1;
};

// A string descriptor as ASCII (libusb's reading of it); empty when the
// device has none at that index.
std::string text(libusb_device_handle* handle, std::uint8_t index) {
    if (index == 0) return {};
    unsigned char buffer[256];
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
    if (length <= 0) return {};
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

class LibusbLibrary final : public LibusbApi {
public:
    std::vector<UsbDeviceEntry> enumerate() override {
        std::vector<UsbDeviceEntry> found;
        const Context context = newContext();
        if (!context) return found;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
            found.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]),
                             descriptor.idVendor, descriptor.idProduct});
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        return found;
    }

    UsbDeviceStrings strings(const UsbDeviceEntry& device) override {
        const std::uint8_t bus = device.bus;
        const std::uint8_t address = device.address;
        UsbDeviceStrings found;
        const Context context = newContext();
        if (!context) return found;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) != bus ||
                libusb_get_device_address(list[i]) != address) {
                continue;
            }
            libusb_device_descriptor descriptor{};
            libusb_device_handle* handle = nullptr;
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
                libusb_open(list[i], &handle) != 0) {
                break;
            }
            found.serialNumber = text(handle, descriptor.iSerialNumber);
            found.manufacturer = text(handle, descriptor.iManufacturer);
            found.product = text(handle, descriptor.iProduct);
            libusb_close(handle);
            break;
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        return found;
    }

    std::unique_ptr<UsbDevice> open(const UsbDeviceEntry& device) override {
        const std::uint8_t bus = device.bus;
        const std::uint8_t address = device.address;
        Context context = newContext();
        if (!context) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &list);
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
            if (libusb_get_bus_number(list[i]) != bus ||
                libusb_get_device_address(list[i]) != address) {
                continue;
            }
            if (libusb_open(list[i], &handle) != 0) handle = nullptr;
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        if (handle == nullptr) return nullptr;
        return std::make_unique<UsbDeviceLibrary>(std::move(context), handle);
    }
};

}  // namespace

std::shared_ptr<LibusbApi> makeLibusbLibrary() { return std::make_shared<LibusbLibrary>(); }

}  // namespace Korvane::Ravlon::platform
