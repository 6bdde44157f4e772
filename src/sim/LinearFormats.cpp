// PMBus LINEAR11 and LINEAR16 encodings, used to give simulated registers
// realistic contents. Encoders round to nearest and saturate at the format's
// limits; the checked forms say when a value lies beyond them.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/Rounding.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {

namespace {

constexpr int kMinExponent = -16;
constexpr int kMaxExponent = 15;

// Scaled values are clamped well inside long's range before rounding, so
// infinities and huge inputs saturate instead of overflowing.
long roundScaled(double value, int exponent) {
    return static_cast<long>(
        roundHalfAwayFromZero(std::clamp(std::ldexp(value, -exponent), -1e9, 1e9)));
}

int signExtend(unsigned bits, int width) {
    const unsigned sign = 1u << (width - 1);
    return static_cast<int>((bits ^ sign)) - static_cast<int>(sign);
}

}  // namespace

bool fitsLinear11(double value) {
    constexpr double kLargest = 1023.0 * 32768.0;  // mantissa 1023 at exponent 15
    constexpr double kSmallest = -1024.0 * 32768.0;
    // Values that round to the largest mantissas at exponent 15 still fit.
    return std::isfinite(value) && value < kLargest + 16384.0 && value > kSmallest - 16384.0;
}

// Picks the finest exponent whose mantissa still fits 11 signed bits.
std::uint16_t encodeLinear11(double value) {
    if (std::isnan(value)) value = 0.0;
    int exponent = kMinExponent;
    long mantissa = roundScaled(value, exponent);
    while ((mantissa > 1023 || mantissa < -1024) && exponent < kMaxExponent) {
        ++exponent;
        mantissa = roundScaled(value, exponent);
    }
    mantissa = std::clamp(mantissa, -1024L, 1023L);
    return static_cast<std::uint16_t>(((static_cast<unsigned>(exponent) & 0x1F) << 11) |
                                      (static_cast<unsigned>(mantissa) & 0x7FF));
}

double decodeLinear11(std::uint16_t word) {
    const int exponent = signExtend(word >> 11, 5);
    const int mantissa = signExtend(word & 0x7FFu, 11);
    return std::ldexp(static_cast<double>(mantissa), exponent);
}

// The mantissa is unsigned, as a PMBus device holds it.
std::optional<std::uint16_t> linear16Mantissa(double value, int exponent) {
    if (!(value >= 0.0)) return std::nullopt;  // negative, or not a number
    const long mantissa = roundScaled(value, exponent);
    if (mantissa > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(mantissa);
}

std::uint16_t encodeLinear16(double value, int exponent) {
    if (std::isnan(value) || value <= 0.0) return 0;
    return linear16Mantissa(value, exponent).value_or(0xFFFF);
}

double decodeLinear16(std::uint16_t mantissa, int exponent) {
    return std::ldexp(static_cast<double>(mantissa), exponent);
}

}  // namespace Korvane::Ravlon
