// The USB layer's settings from environment variables.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::platform {

struct UsbSettings {
    bool simulated = false;  // RAVLON_ADAPTER=sim
    UsbBackendOptions options;
    std::vector<std::string> warnings;  // one line per value that was ignored
};

// Returns the value of an environment variable, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The defaults, overridden by each variable that holds a usable value.
UsbSettings parseUsbSettings(const EnvironmentLookup& lookup);

// parseUsbSettings over the process environment; prints its warnings to
// standard error.
UsbSettings usbSettingsFromEnvironment();

}  // namespace Korvane::Ravlon::platform
