// The process-wide default USB access layer used by Ravlon().
//
// Built once, on first use, from the environment: the real HID and legacy
// backends (see UsbSettings.cpp for the variables), or with RAVLON_ADAPTER=sim
// the simulated adapter with its default board, so that any program built on
// the library can be tried without hardware.
#include <mutex>

#include "platform/UsbSettings.h"
#include "ravlon/Simulator.h"
#include "ravlon/UsbBackends.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

namespace {

std::mutex defaultMutex;
std::shared_ptr<UsbIo> replacement;

std::shared_ptr<UsbIo> fromEnvironment() {
    const platform::UsbSettings settings = platform::usbSettingsFromEnvironment();
    if (settings.simulated) {
        // Both kinds present: OpenPort takes the HID one, as it would on hardware.
        return std::make_shared<SimulatedAdapter>(defaultSimulatedBoard(), AdapterPresence::Both);
    }
    return makeHardwareUsbIo(settings.options);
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

void setDefaultUsbIo(std::shared_ptr<UsbIo> usb) {
    std::lock_guard<std::mutex> lock(defaultMutex);
    replacement = std::move(usb);
}

}  // namespace Korvane::Ravlon
