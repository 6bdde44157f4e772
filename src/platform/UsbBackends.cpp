// The public factory of the hardware USB layer.
#include "ravlon/UsbBackends.h"

#include "platform/HardwareUsbIo.h"
#include "platform/HidBackend.h"
#include "platform/LegacyUsbBackend.h"
#include "platform/UsbSettings.h"

#include <algorithm>

namespace Korvane::Ravlon {

namespace {
// hidapi reads a timeout of -1 as "wait forever", libusb and WinUSB read 0 so.
[[maybe_unused]] unsigned boundedTimeout(std::int32_t ms) {
    return static_cast<unsigned>(std::clamp(ms, 1, 60000));
}
}  // namespace

UsbBackendOptions usbBackendOptionsFromEnvironment() {
    return platform::usbSettingsFromEnvironment().options;
}

std::shared_ptr<UsbIo> makeHardwareUsbIo([[maybe_unused]] const UsbBackendOptions& options) {
    using namespace platform;
    std::unique_ptr<AdapterBackend> hid;
    std::unique_ptr<AdapterBackend> legacy;
    // A backend left out of the build finds no adapter, as if none were plugged in.
#if RAVLON_WITH_HIDAPI || RAVLON_WITH_NATIVE_HID
    if (options.enableHid) {
        hid = std::make_unique<HidBackend>(
            makeHidApiLibrary(),
            HidBackendSettings{options.hidVendorId, options.hidProductId,
                               static_cast<int>(boundedTimeout(options.hidReadTimeoutMs))});
    }
#endif
#if RAVLON_WITH_LIBUSB || RAVLON_WITH_WINUSB
    if (options.enableLegacy) {
        legacy = std::make_unique<LegacyUsbBackend>(
            makeLibusbLibrary(),
            LegacyBackendSettings{options.legacyVendorId, options.legacyProductId,
                                  boundedTimeout(options.legacyReadTimeoutMs),
                                  boundedTimeout(options.legacyWriteTimeoutMs)});
    }
#endif
    return std::make_shared<HardwareUsbIo>(std::move(hid), std::move(legacy));
}

}  // namespace Korvane::Ravlon
