// Report lengths from a HID report descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Korvane::Ravlon::platform {

struct ReportLayout {
    // Longest input and output report in bytes, plus the report id byte that
    // the USB layer's callers always find in front (0 without numbered reports).
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    // True when the device numbers its reports (the descriptor has Report ID items).
    bool numbered;
};

// Walks the descriptor's items, summing Report Size x Report Count of every
// Input and Output item per report id. Empty when the descriptor is malformed
// or declares no input or no output report.
std::optional<ReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace Korvane::Ravlon::platform
