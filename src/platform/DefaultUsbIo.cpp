// The process-wide default USB access layer used by Ravlon().
//
// Built once, on first use, from the environment: the real HID and legacy
// backends (see UsbSettings.cpp for the variables). The simulated adapter
// lives in a library of its own; a program that wants it constructs it, or
// installs it here with setDefaultUsbIo. RAVLON_ADAPTER=sim without that
// finds no adapter rather than reaching for real hardware.
#include <iostream>
#include <mutex>

#include "platform/UsbSettings.h"
#include "ravlon/Adapters.h"
#include "ravlon/UsbBackends.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

namespace {

std::mutex defaultMutex;
std::shared_ptr<UsbIo> replacement;

std::shared_ptr<UsbIo> fromEnvironment() {
    const platform::UsbSettings settings = platform::usbSettingsFromEnvironment();
    UsbBackendOptions options = settings.options;
    if (settings.simulated) {
        std::cerr << "ravlon: RAVLON_ADAPTER=sim, but this program has not installed the "
                     "simulated adapter (setDefaultUsbIo); no adapter will be found\n";
        options.enableHid = false;
        options.enableLegacy = false;
    }
    return makeHardwareUsbIo(options);
}

std::shared_ptr<UsbIo> builtInDefault() {
    static const std::shared_ptr<UsbIo> instance = fromEnvironment();
    return instance;
}

}  // namespace

std::shared_ptr<UsbIo> defaultUsbIo() {
    std::lock_guard<std::mutex> lock(defaultMutex);
    return replacement ? replacement : builtInDefault();
}

std::vector<AdapterInfo> listAdapters() { return listAdapters(*defaultUsbIo()); }

void setDefaultUsbIo(std::shared_ptr<UsbIo> usb) {
    std::lock_guard<std::mutex> lock(defaultMutex);
    replacement = std::move(usb);
}

}  // namespace Korvane::Ravlon
