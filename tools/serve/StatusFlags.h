// The status of one device page as the dashboard and the metrics show it,
// from the telemetry's status registers: STATUS_WORD (or STATUS_BYTE) and the
// registers its set bits point at, with every flag of each and its severity.
#pragma once

#include <string_view>
#include <vector>

#include "StatusReport.h"
#include "Telemetry.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::serve {

// The status registers the sample holds, top register first.
cli::StatusReport statusOf(const cli::Sample& sample);

struct RegisterValue {
    const pmbus::StatusRegister* layout;
    std::uint16_t value;
};

// The top register, then the details; empty when no status was read.
std::vector<RegisterValue> registersOf(const cli::StatusReport& report);

// How serious a severity is, for comparisons: info 0 .. fault 3.
int rank(pmbus::Severity severity);

// The most serious of the set flags (the most specific ones); Info when
// nothing is set.
pmbus::Severity worst(const cli::StatusReport& report);

// "fault" or "warning": how serious an alert with this status is. A device
// that pulled SMBALERT# asks for attention, so it is a warning at least.
std::string_view alertSeverity(const cli::StatusReport& report);

}  // namespace Korvane::Ravlon::serve
