// PMBus LINEAR11 and LINEAR16 encodings, used to give simulated registers
// realistic contents. Encoders round to nearest and saturate at the format's
// limits.
#include <algorithm>
#include <cmath>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {

namespace {

constexpr int kMinExponent = -16;
constexpr int kMaxExponent = 15;

// Scaled values are clamped well inside long's range before rounding, so
// infinities and huge inputs saturate instead of overflowing.
long roundScaled(double value, int exponent) {
    return std::lround(std::clamp(std::ldexp(value, -exponent), -1e9, 1e9));
}

int signExtend(unsigned bits, int width) {
    const unsigned sign = 1u << (width - 1);
    return static_cast<int>((bits ^ sign)) - static_cast<int>(sign);
}

}  // namespace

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

// The mantissa is a 16-bit two's complement number, as the host reads it.
std::uint16_t encodeLinear16(double value, int exponent) {
    if (std::isnan(value)) value = 0.0;
    const long mantissa = std::clamp(roundScaled(value, exponent), -32768L, 32767L);
    return static_cast<std::uint16_t>(mantissa);
}

double decodeLinear16(std::uint16_t mantissa, int exponent) {
    return std::ldexp(static_cast<double>(static_cast<std::int16_t>(mantissa)), exponent);
}

}  // namespace Korvane::Ravlon
