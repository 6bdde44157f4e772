// VOUT values in the format VOUT_MODE gives them. Bits 7..5 of VOUT_MODE
// are the mode, bits 4..0 its parameter: linear (exponent N of LINEAR16),
// VID (the VID code type: values are raw codes), direct (coefficients per
// command, from COEFFICIENTS) or IEEE half precision.
#pragma once

#include <cstdint>
#include <optional>

#include "ravlon/sim/Encodings.h"

namespace Korvane::Ravlon::sim {

enum class VoutMode : std::uint8_t { Linear = 0, Vid = 1, Direct = 2, IeeeHalf = 3 };

inline VoutMode voutModeOf(std::uint8_t voutMode) {
    return static_cast<VoutMode>(voutMode >> 5 & 0x3);
}
inline bool reservedVoutMode(std::uint8_t voutMode) { return (voutMode >> 5) > 3; }
inline int linearExponentOf(std::uint8_t voutMode) {
    const int bits = voutMode & 0x1F;
    return bits >= 16 ? bits - 32 : bits;
}

// The word that carries `value` in this format, or nullopt where none does
// (VID mode, no coefficients in direct mode, or beyond the format's range).
std::optional<std::uint16_t> encodeVout(double value, std::uint8_t voutMode,
                                        const DirectCoefficients* coefficients);
// As encodeVout, but a value beyond the format's range takes its limit;
// nullopt only where the format has no numbers (VID, no coefficients).
std::optional<std::uint16_t> encodeVoutSaturating(double value, std::uint8_t voutMode,
                                                  const DirectCoefficients* coefficients);
// The value a word carries; nullopt in VID mode and without coefficients in
// direct mode.
std::optional<double> decodeVout(std::uint16_t word, std::uint8_t voutMode,
                                 const DirectCoefficients* coefficients);

}  // namespace Korvane::Ravlon::sim
