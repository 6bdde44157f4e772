// The Windows HID seam (SetupAPI and hid.dll) on a machine without an
// adapter, as under wine: it lists the system's own HID interfaces (wine
// has two), filters them by vendor and product id, opens nothing at a path
// that names no device, and the default USB layer over it finds no adapter.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/HidApi.h"
#include "ravlon/Ravlon.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::platform {
namespace {

TEST(NativeHid, EnumerationFiltersByTheAdaptersIds) {
    const auto hid = makeHidApiLibrary();
    const std::vector<HidDeviceEntry> all = hid->enumerate(0, 0);
    std::set<std::string> paths;
    for (const HidDeviceEntry& entry : all) {
        EXPECT_FALSE(entry.path.empty());
        paths.insert(entry.path);
        // Asked for by its own ids, each interface is found again, and only
        // interfaces with those ids are.
        bool again = false;
        for (const HidDeviceEntry& same : hid->enumerate(entry.vendorId, entry.productId)) {
            EXPECT_EQ(same.vendorId, entry.vendorId);
            EXPECT_EQ(same.productId, entry.productId);
            again = again || same.path == entry.path;
        }
        EXPECT_TRUE(again) << entry.path;
    }
    EXPECT_EQ(paths.size(), all.size()) << "an interface listed twice";
    // No interface of this machine carries the adapter's default ids.
    EXPECT_TRUE(
        hid->enumerate(UsbBackendOptions::kDefaultVendorId, UsbBackendOptions::kDefaultHidProductId)
            .empty());
}

TEST(NativeHid, APathThatNamesNoDeviceOpensNothing) {
    const auto hid = makeHidApiLibrary();
    EXPECT_EQ(hid->open(R"(\\?\hid#vid_1209&pid_0001#0#{4d1e55b2-f16f-11cf-88cb-001111000030})"),
              nullptr);
    EXPECT_EQ(hid->open(""), nullptr);
    EXPECT_EQ(hid->open(nullptr), nullptr);
}

TEST(NativeHid, DefaultLayerFindsNoAdapterAndSaysNoUsb) {
    UsbBackendOptions options;
    options.enableLegacy = false;
    Ravlon server(makeHardwareUsbIo(options));
    EXPECT_EQ(server.OpenPort(), NoUSB);
    std::uint32_t value = 0;
    EXPECT_NE(server.get_Data(ReadWriteByte, 0x19, 0xB0, value), Successful);
    EXPECT_EQ(server.getLastStatus(), NoUSB);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
