// The status of one device page as the dashboard and the metrics show it:
// STATUS_WORD (or STATUS_BYTE on a device without it), and the detail
// register behind each of its set bits that has one, decoded with the PMBus
// vocabulary's status tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::serve {

struct RegisterValue {
    const pmbus::StatusRegister* spec;
    std::uint16_t value;
};

struct ActiveFlag {
    const pmbus::StatusRegister* reg;
    const pmbus::StatusFlag* flag;
};

struct StatusReport {
    // The first is STATUS_WORD or STATUS_BYTE; then the detail registers
    // read this poll. Empty: the device answered no status read.
    std::vector<RegisterValue> registers;

    bool known() const { return !registers.empty(); }
    // Every flag set, detail registers' first.
    std::vector<ActiveFlag> active() const;
    // Fault over warning over summary over info; Info when nothing is set.
    pmbus::Severity worst() const;
};

// How serious a severity is, for comparisons: info 0 .. fault 3.
int rank(pmbus::Severity severity);

// Reads the status of the device's current page, one transaction at a time
// (a register the device lacks costs only its own NACK), with a PEC when the
// server's PEC option is on. Adds the reads that failed on a bad PEC to
// `pecErrors`.
StatusReport readStatus(Ravlon& server, std::uint8_t address, std::uint64_t& pecErrors);

}  // namespace Korvane::Ravlon::serve
