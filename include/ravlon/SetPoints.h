// The one rule by which a VOUT-format set-point is checked before it is
// written, used alike by the tool, the Python package and the dashboard:
//
//   - a value no word of the format carries is refused;
//   - a value the format carries only approximately is written as the
//     nearest carried value, and the user is told which;
//   - where that nearest value misses the request by more than 1 %, or (for
//     the set-points the output is commanded to: VOUT_COMMAND and the two
//     margins) lies above the device's VOUT_MAX, the write is refused unless
//     forced.
//
// The limits (the VOUT over- and under-voltage fault and warning limits,
// POWER_GOOD_ON/OFF) and VOUT_MAX itself follow the format's part of the
// rule only: an over-voltage fault limit above VOUT_MAX is normal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ravlon/Export.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::pmbus {

// How far the written value may miss the requested one, as a share of it.
inline constexpr double kSetPointTolerance = 0.01;

struct SetPoint {
    double requested = 0;
    FormatError error = FormatError::None;  // no word carries the value: refused
    std::uint16_t word = 0;                 // the word to write
    double written = 0;                     // the value that word carries
    double step = 0;                        // how far its neighbouring word lies
    bool rounded = false;                   // written differs from requested
    bool tooFar = false;                    // misses requested by more than kSetPointTolerance
    bool aboveMax = false;                  // written lies above voutMax
    double voutMax = 0;                     // VOUT_MAX in volts, when known
    bool haveVoutMax = false;

    // Whether the write goes ahead: the format carries the value, and unless
    // forced, it is near enough and not above VOUT_MAX.
    bool allowed(bool force) const {
        return error == FormatError::None && (force || (!tooFar && !aboveMax));
    }
};

// How finely `word` carries its value in `format`: the distance to the
// value of the nearest neighbouring word that decodes (0 when none does).
RAVLON_API double voutStep(std::uint16_t word, const VoutFormat& format);

// Whether writes of the command are held to the device's VOUT_MAX: the
// set-points VOUT_COMMAND, VOUT_MARGIN_HIGH and VOUT_MARGIN_LOW.
RAVLON_API bool limitedByVoutMax(const Command& command);

// The word for `requested` volts in `format`, checked by the rule above;
// `voutMax` is the device's VOUT_MAX in volts where it is known.
RAVLON_API SetPoint planSetPoint(double requested, const VoutFormat& format,
                                 std::optional<double> voutMax = std::nullopt);

// "47 V is not a step of this VOUT_MODE (2 V): writing 48 V"; empty when the
// value is carried exactly or the write is refused.
RAVLON_API std::string roundingNote(const SetPoint& point, bool force);

// Why the write is refused ("53 V is above VOUT_MAX (52.000 V)", ...); empty
// when allowed(force). The caller adds how to force it, in its own terms.
RAVLON_API std::string refusalReason(const SetPoint& point, bool force);

}  // namespace Korvane::Ravlon::pmbus
