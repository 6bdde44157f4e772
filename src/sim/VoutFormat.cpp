// IEEE half precision, the DIRECT format, and VOUT values by VOUT_MODE.
#include "sim/VoutFormat.h"
#include "base/PowerOfTen.h"
#include "base/Rounding.h"

#include <cmath>

namespace Korvane::Ravlon {

namespace {

// Converts values to 16-bit words and back. The first four functions handle half precision and the
// DIRECT format alone; encodeVout and decodeVout choose among these and LINEAR16 by the mode bits
// of VOUT_MODE. encodeVoutSaturating tries encodeVout first and looks for a limit only when that
// yields no word. An empty optional means no result, so callers must test for it.
constexpr double kLargestHalf = 65504.0;
constexpr int kHalfBias = 15;
constexpr int kHalfFractionBits = 10;

}  // namespace

std::optional<std::uint16_t> encodeIeeeHalf(double value) {
    if (std::isnan(value)) return std::nullopt;
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(value);
    // Halfway between 65504 and the next step (65536) rounds up to infinity.
    if (magnitude >= kLargestHalf + 16.0) return std::nullopt;
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude = f * 2^exponent, f in [0.5, 1)
    int biased = exponent - 1 + kHalfBias;
    if (magnitude == 0.0 || biased < 1) {
        // Subnormal: steps of 2^-24; rounding may carry into the smallest normal.
        const auto steps =
            static_cast<std::uint16_t>(roundHalfAwayFromZero(std::ldexp(magnitude, 24)));
        return static_cast<std::uint16_t>(sign | steps);
    }
    auto fraction = static_cast<long>(
        roundHalfAwayFromZero(std::ldexp(magnitude, kHalfFractionBits - (biased - kHalfBias))));
    if (fraction >= 2048) {  // rounded up to the next power of two
        fraction /= 2;
        ++biased;
    }
    if (biased >= 31) return std::nullopt;
    return static_cast<std::uint16_t>(sign | biased << kHalfFractionBits | (fraction & 0x3FF));
}

double decodeIeeeHalf(std::uint16_t word) {
    const double sign = (word & 0x8000) ? -1.0 : 1.0;
    const int biased = word >> kHalfFractionBits & 0x1F;
    const int fraction = word & 0x3FF;
    if (biased == 31) return fraction ? std::nan("") : sign * HUGE_VAL;
    if (biased == 0) return sign * std::ldexp(fraction, -24);
    // Puts back the leading 1024 that the word doesn't store: 0x3E00 gives (1024 + 512) * 2^-10 =
    // 1.5.
    return sign * std::ldexp(1024 + fraction, biased - kHalfBias - kHalfFractionBits);
}

std::optional<std::uint16_t> encodeDirect(double value, DirectCoefficients c) {
    const double y = roundHalfAwayFromZero((c.m * value + c.b) * powerOfTen(c.R));
    if (!(y >= -32768.0 && y <= 32767.0)) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(y));
}

double decodeDirect(std::uint16_t word, DirectCoefficients c) {
    if (c.m == 0) return std::nan("");
    const double y = static_cast<std::int16_t>(word);
    // Divide by 10^R rather than multiply by its inexact inverse.
    const double scaled = c.R >= 0 ? y / powerOfTen(c.R) : y * powerOfTen(-c.R);
    return (scaled - c.b) / c.m;
}

}  // namespace Korvane::Ravlon

namespace Korvane::Ravlon::sim {

std::optional<std::uint16_t> encodeVout(double value, std::uint8_t voutMode,
                                        const DirectCoefficients* coefficients) {
    // Must precede the switch: voutModeOf keeps only two mode bits, so the reserved 0x80 would
    // pass for Linear.
    if (reservedVoutMode(voutMode)) return std::nullopt;
    switch (voutModeOf(voutMode)) {
        case VoutMode::Linear: return linear16Mantissa(value, linearExponentOf(voutMode));
        case VoutMode::Direct:
            if (!coefficients) return std::nullopt;
            return encodeDirect(value, *coefficients);
        case VoutMode::IeeeHalf: return encodeIeeeHalf(value);
        case VoutMode::Vid: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> encodeVoutSaturating(double value, std::uint8_t voutMode,
                                                  const DirectCoefficients* coefficients) {
    if (std::isnan(value)) return std::nullopt;
    if (auto word = encodeVout(value, voutMode, coefficients)) return word;
    if (reservedVoutMode(voutMode)) return std::nullopt;
    switch (voutModeOf(voutMode)) {
        case VoutMode::Linear: return encodeLinear16(value, linearExponentOf(voutMode));
        case VoutMode::IeeeHalf: return static_cast<std::uint16_t>(value < 0 ? 0xFBFF : 0x7BFF);
        case VoutMode::Direct: {
            if (!coefficients) return std::nullopt;
            const double y =
                (coefficients->m * value + coefficients->b) * powerOfTen(coefficients->R);
            return static_cast<std::uint16_t>(y < 0 ? 0x8000 : 0x7FFF);
        }
        case VoutMode::Vid: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> decodeVout(std::uint16_t word, std::uint8_t voutMode,
                                 const DirectCoefficients* coefficients) {
    if (reservedVoutMode(voutMode)) return std::nullopt;
    switch (voutModeOf(voutMode)) {
        case VoutMode::Linear: return decodeLinear16(word, linearExponentOf(voutMode));
        case VoutMode::Direct:
            // A zero m gives nullopt here, not the NaN decodeDirect would return.
            if (!coefficients || coefficients->m == 0) return std::nullopt;
            return decodeDirect(word, *coefficients);
        case VoutMode::IeeeHalf: return decodeIeeeHalf(word);
        case VoutMode::Vid: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace Korvane::Ravlon::sim
