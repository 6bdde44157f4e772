#include "OutputControl.h"

#include <algorithm>
#include <cmath>

#include "BusProbe.h"
#include "Errors.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::uint8_t kOn = pmbus::kOperationOn;
constexpr std::uint8_t kMarginBits = pmbus::kOperationMarginBits;
constexpr std::uint8_t kMarginLow = pmbus::kOperationMarginLow;
constexpr std::uint8_t kMarginHigh = pmbus::kOperationMarginHigh;
constexpr std::uint8_t kFaultBits = pmbus::kOperationFaultBits;
constexpr std::uint8_t kActOnFaults = pmbus::kOperationActOnFaults;

constexpr int kSettlePolls = 100;
constexpr double kSettlePause = 0.01;

struct ActionName {
    OutputAction action;
    std::string_view name;
};
constexpr ActionName kActionNames[] = {{OutputAction::On, "on"},
                                       {OutputAction::Off, "off"},
                                       {OutputAction::MarginHigh, "high"},
                                       {OutputAction::MarginLow, "low"},
                                       {OutputAction::Nominal, "nominal"}};

// The set-point the action sends the output to.
std::optional<double> expectedVout(DeviceAccess& device, std::uint8_t operation) {
    if (!(operation & kOn)) return 0.0;
    const std::uint8_t margin = operation & kMarginBits;
    std::optional<double> v = device.value(margin == kMarginHigh  ? pmbus::kVoutMarginHigh
                                           : margin == kMarginLow ? pmbus::kVoutMarginLow
                                                                  : pmbus::kVoutCommand);
    if (!v) return std::nullopt;
    if (const auto max = device.value(pmbus::kVoutMax); max && *v > *max) v = *max;
    return v;
}

// Within half a percent (and 10 mV): reached, though a reading has noise.
bool near(double value, double expected) {
    return std::abs(value - expected) <= 0.005 * std::abs(expected) + 0.01;
}

}  // namespace

std::optional<OutputAction> outputActionNamed(std::string_view name) {
    for (const ActionName& a : kActionNames) {
        if (a.name == name) return a.action;
    }
    return std::nullopt;
}

std::uint8_t operationFor(OutputAction action, std::uint8_t current) {
    const std::uint8_t faults = (current & kFaultBits) ? (current & kFaultBits) : kActOnFaults;
    const std::uint8_t on = current & kOn;
    switch (action) {
        case OutputAction::On:
            return static_cast<std::uint8_t>(kOn | (current & (kMarginBits | kFaultBits)));
        case OutputAction::Off: return static_cast<std::uint8_t>(current & ~kOn);
        case OutputAction::MarginHigh: return static_cast<std::uint8_t>(on | kMarginHigh | faults);
        case OutputAction::MarginLow: return static_cast<std::uint8_t>(on | kMarginLow | faults);
        case OutputAction::Nominal: return static_cast<std::uint8_t>(on | (current & kFaultBits));
    }
    return current;
}

std::string operationText(std::uint8_t operation) {
    std::string text = (operation & kOn) ? "on" : "off";
    const std::uint8_t margin = operation & kMarginBits;
    if (margin == kMarginHigh) text += ", margin high";
    if (margin == kMarginLow) text += ", margin low";
    if (margin == kMarginHigh || margin == kMarginLow) {
        const std::uint8_t faults = operation & kFaultBits;
        text += faults == 0x04           ? ", ignore faults"
                : faults == kActOnFaults ? ", act on faults"
                                         : "";
    }
    return text;
}

std::string onOffObstacle(OutputAction action, std::optional<std::uint8_t> config) {
    if ((action != OutputAction::On && action != OutputAction::Off) || !config) return "";
    const std::string shown = "ON_OFF_CONFIG " + hex(*config);
    if (!(*config & 0x10)) return shown + ": the output is on whenever input power is present";
    if (!(*config & 0x08))
        return shown + ": the CONTROL pin switches the output, OPERATION does not";
    return "";
}

OutputResult controlOutput(DeviceAccess& device, OutputAction action,
                           const std::function<bool(double)>& pause) {
    Ravlon& server = device.server();
    const std::string at = addressText(device.address());
    const auto current = device.raw(pmbus::kOperation);
    if (!current)
        throw BusError(failedAt(server, device.address(), "read of OPERATION at " + at, Failed));
    const std::string obstacle = onOffObstacle(action, device.raw(pmbus::kOnOffConfig));
    if (!obstacle.empty()) throw BusError(at + ": " + obstacle + "; nothing written");
    const std::uint8_t operation = operationFor(action, static_cast<std::uint8_t>(*current));
    if (!device.write(pmbusCommand(pmbus::kOperation), operation)) {
        throw BusError(failedAt(server, device.address(),
                                "write of OPERATION " + hex(operation) + " at " + at, Failed));
    }
    OutputResult result;
    const auto back = device.raw(pmbus::kOperation);
    if (!back)
        throw BusError(
            failedAt(server, device.address(), "read back of OPERATION at " + at, Failed));
    result.operation = static_cast<std::uint8_t>(*back);
    if (result.operation != operation) {
        throw BusError("read back of OPERATION at " + at + " gave " + hex(result.operation) +
                       ", not the " + hex(operation) + " written");
    }
    result.expected = expectedVout(device, operation);
    const pmbus::Command& readVout = pmbusCommand(pmbus::kReadVout);
    for (int poll = 0; poll < kSettlePolls; ++poll) {
        const auto word = device.raw(readVout);
        result.vout = word ? device.real(readVout, *word) : std::nullopt;
        if (result.vout) result.step = device.step(readVout, *word);
        if (!result.vout || !result.expected) break;
        result.settled = near(*result.vout, *result.expected);
        if (result.settled || !pause(kSettlePause)) break;
    }
    result.status = readStatus([&](std::uint8_t code) { return device.raw(code); });
    return result;
}

}  // namespace Korvane::Ravlon::cli
