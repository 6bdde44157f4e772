// Switching and margining an output with OPERATION, as ON_OFF_CONFIG allows,
// and what the device shows after it: behind `ravlon on|off|margin` and the
// dashboard's output writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "DeviceAccess.h"
#include "StatusReport.h"

namespace Korvane::Ravlon::cli {

enum class OutputAction { On, Off, MarginHigh, MarginLow, Nominal };

// "on", "off", "high", "low", "nominal"; nullopt for anything else.
std::optional<OutputAction> outputActionNamed(std::string_view name);

// OPERATION for the action from the device's present one: bit 7 on/off,
// bits 5..4 the margin (01 low, 10 high), bits 3..2 how a margin treats
// faults, kept as the device has them ("act on faults" where it has none).
// A margin leaves bit 7 as it is: margining an output that is off keeps it off.
std::uint8_t operationFor(OutputAction action, std::uint8_t current);

// "on", "off, margin high, act on faults", ...
std::string operationText(std::uint8_t operation);

// Why ON_OFF_CONFIG keeps OPERATION from switching the output on or off
// (empty when it does not): the output may follow input power or the
// CONTROL pin alone.
std::string onOffObstacle(OutputAction action, std::optional<std::uint8_t> onOffConfig);

struct OutputResult {
    std::uint8_t operation = 0;      // as read back
    std::optional<double> expected;  // where READ_VOUT was to go
    std::optional<double> vout;      // READ_VOUT after
    bool settled = false;            // READ_VOUT came within reach of `expected`
    double step = 0;                 // how finely the VOUT format carries READ_VOUT
    StatusReport status;
};

// On the page the device is on: checks ON_OFF_CONFIG, writes OPERATION,
// reads it back, then polls READ_VOUT (pausing with `pause(seconds)`, which
// returns false to stop early) until it comes near its set-point, for about
// a second at most, and reads the status. A BusError says what failed.
OutputResult controlOutput(DeviceAccess& device, OutputAction action,
                           const std::function<bool(double)>& pause);

}  // namespace Korvane::Ravlon::cli
