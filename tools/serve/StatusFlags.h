// The PMBus status registers as the dashboard and the metrics show them:
// STATUS_WORD (or STATUS_BYTE on a device without it), and the detail
// register behind each of its summary bits when that bit is set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::serve {

enum class Severity : std::uint8_t { Info, Warning, Fault };
std::string_view severityName(Severity severity);

struct FlagSpec {
    std::uint8_t bit;
    std::string_view name;
    Severity severity;
};

struct StatusRegisterSpec {
    std::uint8_t command;
    std::string_view name;
    std::uint8_t summaryBit;  // the STATUS_WORD bit that says this register has news
    std::array<FlagSpec, 8> flags;
};

// STATUS_WORD's 16 flags, bit 15 first.
std::span<const FlagSpec> statusWordFlags();
// STATUS_VOUT, STATUS_IOUT, STATUS_INPUT, STATUS_TEMPERATURE, STATUS_CML, ...
std::span<const StatusRegisterSpec> statusDetailRegisters();

struct DetailValue {
    std::size_t index;  // into statusDetailRegisters()
    std::uint8_t value;
};

struct ActiveFlag {
    std::string_view registerName;
    std::string_view name;
    Severity severity;
};

struct StatusReport {
    std::optional<std::uint16_t> word;  // none: the device answered no status read
    bool byteOnly = false;              // the word is STATUS_BYTE's (high byte 0)
    std::vector<DetailValue> details;   // detail registers read this poll
    std::vector<ActiveFlag> active;     // every flag set, details first, word last

    Severity worst() const;
};

// Reads the status of the device's current page, one transaction at a time
// (a register the device lacks costs only its own NACK).
StatusReport readStatus(Ravlon& server, std::uint8_t address);

// Builds the active flag list from the word and details already filled in.
void decodeStatus(StatusReport& report);

}  // namespace Korvane::Ravlon::serve
