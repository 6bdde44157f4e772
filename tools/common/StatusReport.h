// A device's status as its registers tell it: STATUS_WORD (or STATUS_BYTE
// where no word answers) and the registers its set bits point at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

struct StatusReading {
    std::uint8_t code = 0;
    std::uint16_t value = 0;
};

struct StatusReport {
    std::optional<StatusReading> top;    // STATUS_WORD or STATUS_BYTE
    std::vector<StatusReading> details;  // in the order the top's bits name them
};

// A status register's value, or nullopt when the device does not answer it.
using StatusReader = std::function<std::optional<std::uint16_t>(std::uint8_t code)>;

// Reads the top register, then each register a set bit of it points at.
StatusReport readStatus(const StatusReader& read);

struct ActiveFlag {
    std::string_view name;
    pmbus::Severity severity;
};

// The set flags, the most specific ones: a summary bit gives way to the
// flags of the register it points at, and no name appears twice.
std::vector<ActiveFlag> activeFlags(const StatusReport& report);

// One cell for a table: "ok", or "FAULT ..."/"WARN ..." followed by the
// flag names, or the states ("OFF") when nothing is wrong.
std::string statusCell(const StatusReport& report);

}  // namespace Korvane::Ravlon::cli
