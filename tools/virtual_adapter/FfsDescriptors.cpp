/*
 * Builds the two byte blobs that functionfs expects on ep0, the descriptors first and the strings
 * after them. Multi-byte fields are stored little-endian, and fixed-layout structs are copied out
 * as raw bytes. One helper fills the interface for both speeds, so they differ only in packet
 * size.
 */
#include "FfsDescriptors.h"

#include <endian.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstring>

namespace Korvane::Ravlon::virtual_adapter {

namespace {

struct InterfaceDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio out;
    usb_endpoint_descriptor_no_audio in;
} __attribute__((packed));

// The kernel reads the counts and then the descriptor sets in flag order, full speed before high
// speed. Packing keeps out padding that would shift them.
struct DescriptorBlob {
    usb_functionfs_descs_head_v2 header;
    __le32 fullSpeedCount;
    __le32 highSpeedCount;
    InterfaceDescriptors fullSpeed;
    InterfaceDescriptors highSpeed;
} __attribute__((packed));

usb_endpoint_descriptor_no_audio bulkEndpoint(std::uint8_t address, std::uint16_t packet) {
    usb_endpoint_descriptor_no_audio d{};
    d.bLength = USB_DT_ENDPOINT_SIZE;
    d.bDescriptorType = USB_DT_ENDPOINT;
    d.bEndpointAddress = address;
    d.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.wMaxPacketSize = htole16(packet);
    return d;
}

InterfaceDescriptors interfaceAt(std::uint16_t packet) {
    InterfaceDescriptors d{};
    d.interface.bLength = USB_DT_INTERFACE_SIZE;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    // String indexes start at 1; this is the single string that ffsStrings() supplies.
    d.interface.iInterface = 1;
    d.out = bulkEndpoint(1 | USB_DIR_OUT, packet);
    // The direction is bit 7 of the address, so 2 | USB_DIR_IN gives 0x82, while the OUT address
    // above stays 0x01.
    d.in = bulkEndpoint(2 | USB_DIR_IN, packet);
    return d;
}

template <class T>
std::vector<std::uint8_t> bytesOf(const T& value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> ffsDescriptors() {
    DescriptorBlob blob{};
    blob.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The length counts the header too: 12 + 2 * 4 for the counts + 2 * (9 + 7 + 7) = 66 bytes.
    blob.header.length = htole32(sizeof blob);
    blob.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // Three descriptors per speed: the interface and its two endpoints.
    blob.fullSpeedCount = htole32(3);
    blob.highSpeedCount = htole32(3);
    blob.fullSpeed = interfaceAt(kFullSpeedPacket);
    blob.highSpeed = interfaceAt(kHighSpeedPacket);
    return bytesOf(blob);
}

// One language (en-US) with one string: the interface name.
std::vector<std::uint8_t> ffsStrings(std::string_view interfaceName) {
    usb_functionfs_strings_head head{};
    // Header, language code, name and its closing NUL: a 21-character name gives 16 + 2 + 21 + 1 =
    // 40.
    const std::size_t length = sizeof head + 2 + interfaceName.size() + 1;
    head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    head.length = htole32(static_cast<std::uint32_t>(length));
    head.str_count = htole32(1);
    head.lang_count = htole32(1);
    std::vector<std::uint8_t> bytes = bytesOf(head);
    bytes.push_back(0x09);  // language 0x0409, little-endian
    bytes.push_back(0x04);
    bytes.insert(bytes.end(), interfaceName.begin(), interfaceName.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace Korvane::Ravlon::virtual_adapter
