// What the dashboard tells about a device beside its readings and its
// identity: the warn and fault limits it holds for each reading. They are
// read when the device is found and again when something may have changed
// them (a write through the server, a change of the page's status); the
// polls in between read only telemetry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::serve {

// One limit register and the reading it bounds.
struct LimitDefinition {
    std::uint8_t reading;      // READ_VOUT, READ_IOUT, ...
    std::uint8_t command;      // VOUT_OV_FAULT_LIMIT, ...
    pmbus::Severity severity;  // Fault or Warning
    bool upper;                // the reading must stay below it
};

// Every limit the dashboard draws: over- and under-voltage of the output and
// the input, over-current of the output and input, temperature and power.
const std::vector<LimitDefinition>& limitDefinitions();

struct LimitValue {
    const LimitDefinition* definition;
    double value;  // in the reading's unit
};

struct LimitReading {
    std::vector<LimitValue> values;
    std::vector<std::uint8_t> answered;  // the limit commands the device answered
};

// Reads the limits of the page the device is on. `only`: read just these
// commands (the ones answered before), so that a re-read asks nothing the
// device refuses; none: try every limit, and when the device refused some
// and its status was clear before, clear the STATUS_CML flags the refusals set.
// VOUT-format limits follow `voutMode` (and, in direct mode, `coefficients`);
// without it, or in VID mode, they are left out.
LimitReading readLimits(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> voutMode,
                        const std::optional<pmbus::Coefficients>& coefficients,
                        const std::optional<std::vector<std::uint8_t>>& only);

}  // namespace Korvane::Ravlon::serve
