// Conversions between real numbers and the PMBus LINEAR11 and LINEAR16 formats.
//
// LINEAR11 word: exponent N in bits 15..11 and mantissa Y in bits 10..0, both
// two's complement; value Y * 2^N. LINEAR16: a 16-bit two's complement mantissa
// whose exponent N comes from bits 4..0 of the device's VOUT_MODE byte.
//
// Encoding is bit-exact arithmetic: the LINEAR11 limit is narrowed to single
// precision, every other intermediate is a double, and the scaled value is
// rounded half away from zero by adding +-0.5 and truncating toward zero.
// LINEAR11 inputs that no word can carry saturate to the nearest representable
// word, so a written value is never a wrapped one. The LINEAR16 mantissa is
// handed back as computed, wider than 16 bits if need be, so that the caller
// can tell a value no register word carries. NaN yields a fixed result (0x8000
// for LINEAR11, 0 for LINEAR16), both of which read back as 0.0.
//
// Beside that signed reading of LINEAR16, the unsigned one of PMBus devices
// (mantissa 0..0xFFFF) has its own pair of operations.
#include "ravlon/PMBusFloatConverter.h"
#include "base/Rounding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include "pmbus/SignExtend.h"

namespace Korvane::Ravlon {

// The narrowing of the limit and the handling of infinities rely on IEEE
// single and double precision.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

namespace {

constexpr std::uint32_t kLinear11Max = 0x7BFF;  // 1023 * 2^15
constexpr std::uint32_t kLinear11Min = 0x7C00;  // -1024 * 2^15
constexpr std::uint32_t kLinear11Nan = 0x8000;  // the zero word
constexpr std::int32_t kExponentCoarsest = 16;  // largest scale exponent: N = -16
constexpr std::int32_t kExponentFinest = -15;   // smallest scale exponent: N = 15
constexpr double kUnsignedMantissaMax = 0xFFFF;

// 2^e for every exponent the formats use (-16..16), exact in double and
// single precision; a table instead of a maths-library call per candidate.
constexpr std::int32_t kPowerMin = -16;
constexpr std::int32_t kPowerMax = 16;
constexpr std::array<double, kPowerMax - kPowerMin + 1> kPowersOfTwo = [] {
    std::array<double, kPowerMax - kPowerMin + 1> powers{};
    double p = 1.0;
    for (std::int32_t e = 0; e <= kPowerMax; ++e, p *= 2.0) powers[e - kPowerMin] = p;
    p = 1.0;
    for (std::int32_t e = 0; e >= kPowerMin; --e, p /= 2.0) powers[e - kPowerMin] = p;
    return powers;
}();

constexpr double powerOfTwo(std::int32_t e) { return kPowersOfTwo[e - kPowerMin]; }
static_assert(powerOfTwo(-16) == 1.0 / 65536.0 && powerOfTwo(0) == 1.0 &&
              powerOfTwo(16) == 65536.0);

// PMBusFloatConverter::signExtend, which the decoders here use inline.
// Outside 1..31 bits the value is its own extension.
constexpr std::uint32_t signExtended(std::uint32_t u, std::int32_t length) {
    if (length < 1 || length >= 32) return u;
    return static_cast<std::uint32_t>(pmbus::detail::signExtend(u, length));
}

// Bits 4..0 of an exponent byte as a 5-bit two's complement number.
std::int32_t exponent5(std::uint32_t uExp) {
    return static_cast<std::int32_t>(signExtended(uExp & 0x1F, 5));
}

// Adds the rounding offset and truncates: half away from zero.
double roundedScaled(double scaled, bool negative) {
    return std::trunc(scaled + (negative ? -0.5 : 0.5));
}

// The largest scale 2^e at which the mantissa still fits is the first p = 2^e
// (single precision) with p <= limit, where limit is 1023 / fIn (or -1024 / fIn
// for a negative input) rounded to single precision. A zero divisor gives the
// infinity of the divisor's sign, as the IEEE division does.
float linear11Limit(float fIn, bool negative) {
    const double numerator = negative ? -1024.0 : 1023.0;
    if (fIn == 0.0f)
        return std::signbit(fIn) ? -std::numeric_limits<float>::infinity()
                                 : std::numeric_limits<float>::infinity();
    // Beyond the float range the narrowing gives an infinity (IEEE rounding).
    return static_cast<float>(numerator / static_cast<double>(fIn));
}

// The scale exponent e found by the search, or kExponentFinest - 1 when none
// fits (values beyond the range, infinities, NaN and a negative zero). The
// largest e <= 16 with 2^e <= limit is the limit's own binary exponent,
// floor(log2(limit)), capped at 16: it is read from the float's exponent bits
// instead of trying the candidates one by one. Positive infinity caps to 16;
// a subnormal limit lies far below 2^-15 and finds none.
std::int32_t linear11ScaleExponent(float limit) {
    if (!(limit > 0.0f)) return kExponentFinest - 1;  // also NaN
    constexpr std::int32_t kFloatBias = 127;
    constexpr int kSignificandBits = 23;
    const auto biased =
        static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(limit) >> kSignificandBits);
    const std::int32_t e = std::min(biased - kFloatBias, kExponentCoarsest);
    return e >= kExponentFinest ? e : kExponentFinest - 1;
}

std::uint32_t linear11Word(std::int32_t mantissa, std::int32_t scaleExponent) {
    const auto y = static_cast<std::uint32_t>(mantissa) & 0x7FF;
    const auto n = static_cast<std::uint32_t>(-scaleExponent) & 0x1F;
    return y | n << 11;
}

}  // namespace

std::uint32_t PMBusFloatConverter::signExtend(std::uint32_t u, std::int32_t length) {
    return signExtended(u, length);
}

std::uint32_t PMBusFloatConverter::float2unsigned(float fIn) {
    if (std::isnan(fIn)) return kLinear11Nan;
    const bool negative = fIn < 0.0f;
    const std::int32_t e = linear11ScaleExponent(linear11Limit(fIn, negative));
    if (e < kExponentFinest) {
        // Too large in magnitude for any exponent (a negative zero also lands
        // here and encodes as the zero word below).
        if (fIn > 0.0f) return kLinear11Max;
        if (fIn < 0.0f) return kLinear11Min;
    }
    const double p = powerOfTwo(e < kExponentFinest ? kExponentFinest : e);
    const double y = roundedScaled(p * static_cast<double>(fIn), negative);
    return linear11Word(static_cast<std::int32_t>(y), e);
}

std::uint32_t PMBusFloatConverter::float2unsigned(float fIn, std::uint32_t uExp) {
    if (std::isnan(fIn)) return 0;
    const bool negative = fIn < 0.0f;
    const double scale = powerOfTwo(-exponent5(uExp));
    const double v = roundedScaled(static_cast<double>(fIn) * scale, negative);
    // Only the conversion to a 32-bit integer needs a bound (beyond it the
    // conversion is undefined); 16 bits are the callers' business.
    constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
    constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
    const double pinned = std::clamp(v, kInt32Min, kInt32Max);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(pinned));
}

std::uint32_t PMBusFloatConverter::LinearToUnsigned(float fIn, std::uint32_t uExp) {
    return float2unsigned(fIn, uExp);
}

double PMBusFloatConverter::unsigned2linear(std::uint32_t uMant, std::uint32_t uExp) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(uMant));
    return static_cast<double>(v) * powerOfTwo(exponent5(uExp));
}

double PMBusFloatConverter::decodeLinear16Unsigned(std::uint32_t word, std::uint32_t voutMode) {
    return static_cast<double>(word & 0xFFFFu) * powerOfTwo(exponent5(voutMode));
}

bool PMBusFloatConverter::encodeLinear16Unsigned(double value, std::uint32_t voutMode,
                                                 std::uint16_t& word) {
    if (!std::isfinite(value)) return false;
    // Not the +-0.5 of roundedScaled: adding 0.5 to a scaled value just below
    // one half rounds the sum up to 1.0, a step the value is not.
    const double v = roundHalfAwayFromZero(value * powerOfTwo(-exponent5(voutMode)));
    // -0.3 rounds to -0.0, which the word carries as 0.
    if (v < 0.0 || v > kUnsignedMantissaMax) return false;
    word = static_cast<std::uint16_t>(v);
    return true;
}

double PMBusFloatConverter::unsigned2literal(std::uint32_t uIn) {
    const auto n = static_cast<std::int32_t>(signExtended((uIn >> 11) & 0x1F, 5));
    const auto y = static_cast<std::int32_t>(signExtended(uIn & 0x7FF, 11));
    return static_cast<double>(y) * powerOfTwo(n);
}

}  // namespace Korvane::Ravlon
