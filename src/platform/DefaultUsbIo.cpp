// The process-wide default USB access layer used by Ravlon().
//
// Built once, on first use, from the environment: the real HID and legacy
// backends (see UsbSettings.cpp for the variables).
#include <mutex>

#include "platform/UsbSettings.h"
#include "ravlon/UsbBackends.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

namespace {

std::mutex defaultMutex;
std::shared_ptr<UsbIo> replacement;

std::shared_ptr<UsbIo> builtInDefault() {
    static const std::shared_ptr<UsbIo> instance =
        makeHardwareUsbIo(platform::usbSettingsFromEnvironment().options);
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
