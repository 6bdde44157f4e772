// What the dashboard tells about a device beside its readings and its
// identity: the warn and fault limits it holds for each reading. They are
// read when the device is found and again when something may have changed
// them (a write through the server, a change of the page's status); the
// polls in between read only telemetry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdentity.h"
#include "Telemetry.h"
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

// What the dashboard shows of a device it found: the identity texts of its
// card and its device info metric (MFR_ID, MFR_MODEL, MFR_REVISION,
// MFR_SERIAL) and, for each page, the limits of the readings the page has
// (a limit is drawn on its reading's plot; a page without the reading has
// none to draw it on).
struct DeviceFactsReading {
    cli::DeviceIdentity identity;
    std::map<std::optional<std::uint8_t>, LimitReading> limits;  // by page
};

// Reads them for the pages of `samples` (as discovery found them), the
// device on page `current` (none: unknown, or a device without PAGE), and
// leaves it there. Where the adapter bundles and the device answers QUERY,
// what it holds is asked in one bundle of queries and the limits it holds
// are read in one more, PAGE writes in them: nothing is refused, so no
// STATUS_CML flag is set. Otherwise (no QUERY, PEC on, the legacy adapter)
// identify() and readLimits() probe, with their fault clean-up.
DeviceFactsReading readDeviceFacts(Ravlon& server, std::uint8_t address,
                                   const std::vector<cli::Sample>& samples,
                                   std::optional<std::uint8_t> current);

// Probes the limits of the readings the page of `sample` has, as
// readLimits() probes them, on that page (PAGE put back); a BusError when
// PAGE cannot be used.
LimitReading probeLimits(Ravlon& server, std::uint8_t address, const cli::Sample& sample);

// Reads again the limits `answered` on page `page` (the device on `current`,
// and left there): in one bundle with its PAGE writes where the adapter
// bundles, one by one as readLimits() reads them when that fails.
LimitReading rereadLimits(Ravlon& server, std::uint8_t address, const cli::Sample& sample,
                          std::optional<std::uint8_t> current,
                          const std::vector<std::uint8_t>& answered);

}  // namespace Korvane::Ravlon::serve
