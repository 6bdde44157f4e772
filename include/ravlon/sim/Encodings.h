// The PMBus number formats as a simulated device computes them. These are the simulator's own,
// written from the PMBus standard, not the library's conversions: a test that compares the two then
// checks one against the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ravlon/sim/Export.h"

namespace Korvane::Ravlon {

// LINEAR11: a word of a 5-bit signed exponent (bits 15..11) and an 11-bit
// signed mantissa. The encoder takes the finest exponent whose mantissa fits,
// rounds to nearest and saturates beyond the format's range; fitsLinear11
// tells whether a value lies within it (finite, and rounding to a mantissa
// of -1024..1023 at exponent 15 at most).
RAVLON_SIM_API std::uint16_t encodeLinear11(double value);
RAVLON_SIM_API double decodeLinear11(std::uint16_t word);
RAVLON_SIM_API bool fitsLinear11(double value);

// LINEAR16, as a PMBus device holds a VOUT value: an unsigned 16-bit
// mantissa, with the exponent N of VOUT_MODE; value = mantissa * 2^N.
// linear16Mantissa gives the mantissa rounded to nearest, or nullopt when no
// unsigned 16-bit mantissa carries the value (negative, too large, not a
// number); encodeLinear16 saturates at 0 and 0xFFFF instead.
RAVLON_SIM_API std::optional<std::uint16_t> linear16Mantissa(double value, int exponent);
RAVLON_SIM_API std::uint16_t encodeLinear16(double value, int exponent);
RAVLON_SIM_API double decodeLinear16(std::uint16_t mantissa, int exponent);

// IEEE 754 half precision (binary16), VOUT_MODE's mode 3: the nearest half,
// or nullopt for a value beyond the largest finite half (65504) or not a
// number; and its value (infinities and NaN as such).
RAVLON_SIM_API std::optional<std::uint16_t> encodeIeeeHalf(double value);
RAVLON_SIM_API double decodeIeeeHalf(std::uint16_t word);

// The DIRECT format: a signed 16-bit Y with X = (Y * 10^-R - b) / m, the
// coefficients m, b and R as COEFFICIENTS (0x30) reports them.
struct DirectCoefficients {
    std::int16_t m = 1;
    std::int16_t b = 0;
    std::int8_t R = 0;
};
// Y = round((m * X + b) * 10^R), or nullopt when no signed 16-bit Y carries it.
RAVLON_SIM_API std::optional<std::uint16_t> encodeDirect(double value, DirectCoefficients c);
RAVLON_SIM_API double decodeDirect(std::uint16_t word, DirectCoefficients c);

// The packet error code is the core library's (ravlon/PacketErrorCode.h);
// the simulated devices compute theirs with a table of their own.
}  // namespace Korvane::Ravlon
