// The real adapter backends behind the UsbIo seam.
//
// The HID adapter is reached through hidapi (hidraw on Linux), the legacy
// adapter through libusb. Both are found by vendor and product id; the ids and
// the timeouts are settings. Ravlon's default constructor uses a hardware layer
// built from the environment (see usbBackendOptionsFromEnvironment()), unless
// the program installs another layer with setDefaultUsbIo.
#pragma once

#include <cstdint>
#include <memory>

#include "ravlon/Export.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

struct UsbBackendOptions {
    // Default ids: the test/prototype ids of the pid.codes vendor id 0x1209.
    // They are placeholders; set the ids your adapter reports.
    static constexpr std::uint16_t kDefaultVendorId = 0x1209;
    static constexpr std::uint16_t kDefaultHidProductId = 0x0001;
    static constexpr std::uint16_t kDefaultLegacyProductId = 0x0002;

    std::uint16_t hidVendorId = kDefaultVendorId;             // RAVLON_HID_VID
    std::uint16_t hidProductId = kDefaultHidProductId;        // RAVLON_HID_PID
    std::uint16_t legacyVendorId = kDefaultVendorId;          // RAVLON_LEGACY_VID
    std::uint16_t legacyProductId = kDefaultLegacyProductId;  // RAVLON_LEGACY_PID

    // How long one read waits for the HID adapter's next input report. A read
    // that times out delivers nothing, so the exchange gives up (Failed).
    std::int32_t hidReadTimeoutMs = 1000;  // RAVLON_READ_TIMEOUT_MS
    // How long one read of the legacy bulk IN pipe waits. The legacy exchange
    // polls up to 128 times, so this stays short.
    std::int32_t legacyReadTimeoutMs = 50;  // RAVLON_LEGACY_READ_TIMEOUT_MS
    // How long one write to the legacy bulk OUT pipe may take.
    std::int32_t legacyWriteTimeoutMs = 1000;  // RAVLON_LEGACY_WRITE_TIMEOUT_MS

    // Which adapters are looked for (RAVLON_ADAPTER=hid|legacy|auto).
    bool enableHid = true;
    bool enableLegacy = true;
};

// The defaults, overridden by the environment variables named above. Values
// that cannot be used are ignored with a line on standard error.
RAVLON_API UsbBackendOptions usbBackendOptionsFromEnvironment();

// A USB access layer over the real HID and legacy backends.
RAVLON_API std::shared_ptr<UsbIo> makeHardwareUsbIo(const UsbBackendOptions& options = {});

}  // namespace Korvane::Ravlon
