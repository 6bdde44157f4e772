// The USB layer's settings from environment variables.
//
//   RAVLON_ADAPTER                 auto (default), hid, legacy or sim
//   RAVLON_HID_VID, RAVLON_HID_PID         HID adapter ids, hexadecimal
//   RAVLON_LEGACY_VID, RAVLON_LEGACY_PID   legacy adapter ids, hexadecimal
//   RAVLON_READ_TIMEOUT_MS         HID read timeout, milliseconds
//   RAVLON_LEGACY_READ_TIMEOUT_MS  legacy read timeout, milliseconds
//   RAVLON_LEGACY_WRITE_TIMEOUT_MS legacy write timeout, milliseconds
#include "platform/UsbSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

namespace Korvane::Ravlon::platform {

namespace {

// Timeouts stay bounded: 0 would mean "do not wait" to hidapi and "wait
// forever" to libusb.
constexpr std::int32_t kMinTimeoutMs = 1;
// parseUsbSettings and the warning text "milliseconds from 1 to 60000" both depend on these
// bounds, and boundedTimeout in UsbBackends.cpp clamps to the same range, so a change here has to
// be made in all of them.
constexpr std::int32_t kMaxTimeoutMs = 60000;

// Accepts the text only when all of it is one number within low..high. The value is parsed as long
// long and narrowed to T after the range check, so hexadecimal 10000 (65536) is rejected for a
// 16-bit id instead of wrapping to 0.
template <class T>
std::optional<T> parseNumber(std::string_view text, int base, T low, T high) {
    // std::from_chars does not know the 0x prefix: it would read the 0 and stop at the x. A bare
    // "0x" becomes empty here and is rejected by the next check.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check turns away trailing characters, so "500ms" is no number; the error check
    // covers text without digits and values too large for long long.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return static_cast<T>(value);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The characters pass through unsigned char because std::tolower is undefined for negative
    // values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Ties a variable to the option it sets through a pointer to member, so one loop in
// parseUsbSettings serves all rows.
struct IdSetting {
    const char* name;
    std::uint16_t UsbBackendOptions::*field;
};

constexpr IdSetting kIdSettings[] = {
    {"RAVLON_HID_VID", &UsbBackendOptions::hidVendorId},
    {"RAVLON_HID_PID", &UsbBackendOptions::hidProductId},
    {"RAVLON_LEGACY_VID", &UsbBackendOptions::legacyVendorId},
    {"RAVLON_LEGACY_PID", &UsbBackendOptions::legacyProductId},
};

struct TimeoutSetting {
    const char* name;
    std::int32_t UsbBackendOptions::*field;
};

constexpr TimeoutSetting kTimeoutSettings[] = {
    {"RAVLON_READ_TIMEOUT_MS", &UsbBackendOptions::hidReadTimeoutMs},
    {"RAVLON_LEGACY_READ_TIMEOUT_MS", &UsbBackendOptions::legacyReadTimeoutMs},
    {"RAVLON_LEGACY_WRITE_TIMEOUT_MS", &UsbBackendOptions::legacyWriteTimeoutMs},
};

struct AdapterChoice {
    std::string_view name;
    bool simulated;
    bool hid;
    bool legacy;
};

// Names are in lower case because applyAdapter lowers the value before comparing. The "sim" row
// also switches both hardware backends off.
constexpr AdapterChoice kAdapterChoices[] = {
    {"auto", false, true, true},
    {"hid", false, true, false},
    {"legacy", false, false, true},
    {"sim", true, false, false},
};

void ignored(UsbSettings& settings, const char* name, std::string_view value,
             std::string_view expected) {
    settings.warnings.push_back("ravlon: ignoring " + std::string(name) + "=" + std::string(value) +
                                " (expected " + std::string(expected) + ")");
}

// A match sets all three flags together, so no mix of two choices can arise; an unknown value
// leaves them as they were and adds a warning.
void applyAdapter(UsbSettings& settings, const char* value) {
    const std::string choice = lowerCase(value);
    for (const AdapterChoice& c : kAdapterChoices) {
        if (choice != c.name) continue;
        settings.simulated = c.simulated;
        settings.options.enableHid = c.hid;
        settings.options.enableLegacy = c.legacy;
        return;
    }
    ignored(settings, "RAVLON_ADAPTER", value, "auto, hid, legacy or sim");
}

}  // namespace

UsbSettings parseUsbSettings(const EnvironmentLookup& lookup) {
    UsbSettings settings;
    // An empty value counts as unset, as a shell's "VAR=" usually means.
    const auto valueOf = [&](const char* name) -> const char* {
        const char* value = lookup ? lookup(name) : nullptr;
        return (value != nullptr && *value != '\0') ? value : nullptr;
    };
    if (const char* value = valueOf("RAVLON_ADAPTER")) applyAdapter(settings, value);
    for (const IdSetting& s : kIdSettings) {
        const char* value = valueOf(s.name);
        if (value == nullptr) continue;
        const auto id = parseNumber<std::uint16_t>(value, 16, 0, 0xFFFF);
        if (id)
            settings.options.*s.field = *id;
        else
            ignored(settings, s.name, value, "a 16-bit hexadecimal id such as 0x1209");
    }
    for (const TimeoutSetting& s : kTimeoutSettings) {
        const char* value = valueOf(s.name);
        if (value == nullptr) continue;
        const auto ms = parseNumber<std::int32_t>(value, 10, kMinTimeoutMs, kMaxTimeoutMs);
        if (ms)
            settings.options.*s.field = *ms;
        else
            ignored(settings, s.name, value, "milliseconds from 1 to 60000");
    }
    return settings;
}

UsbSettings usbSettingsFromEnvironment() {
    UsbSettings settings = parseUsbSettings([](const char* name) { return std::getenv(name); });
    for (const std::string& warning : settings.warnings) std::cerr << warning << '\n';
    return settings;
}

}  // namespace Korvane::Ravlon::platform
