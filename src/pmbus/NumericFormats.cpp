// The numeric formats of PMBus words: LINEAR11, the VOUT format in each of
// VOUT_MODE's modes, direct, and IEEE half precision.
//
// Encoders round half away from zero (to the nearest even value in half
// precision) and refuse what no word carries, so that a set-point is never a
// wrapped or saturated word.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/PowerOfTen.h"
#include "base/Rounding.h"
#include "pmbus/SignExtend.h"
#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::pmbus {
namespace {

using detail::signExtend;

// An integer word in [lowest, highest] for `scaled`, rounded half away from zero.
FormatError fitInteger(double scaled, double lowest, double highest, std::int32_t& out) {
    // Rounding comes before the range test, so with a highest of 1023 a value of 1023.4 fits and
    // 1023.5 does not. NaN would pass both comparisons and reach the cast, so the encoders refuse
    // values that are not finite first. `out` is written only on success.
    const double r = roundHalfAwayFromZero(scaled);
    if (r > highest) return FormatError::TooLarge;
    if (r < lowest) return lowest == 0 ? FormatError::Negative : FormatError::TooSmall;
    out = static_cast<std::int32_t>(r);
    return FormatError::None;
}

// The range of a five-bit two's complement exponent.
constexpr std::int32_t kLinear11ExponentMin = -16;
constexpr std::int32_t kLinear11ExponentMax = 15;

// In millivolts, so that a code's voltage is one division by 1000: the
// double nearest the exact value, which prints as "1.1", not "1.1000000000000001".
struct VidStep {
    double base;  // the voltage of code 1
    double step;
};

// Any table but Step5mV gets the 10 mV line, so callers must turn VidTable::None away first.
VidStep vidStep(VidTable table) {
    return table == VidTable::Step5mV ? VidStep{250, 5} : VidStep{500, 10};
}

constexpr std::uint8_t kVidCodeMax = 0xFF;

// Code 0 means 0 V and lies off the straight line, which starts at code 1. With the 5 mV table,
// code 151 gives (250 + 150 * 5) / 1000 = 1.0 V. Words above 0xFF are refused, not cut to their
// low byte.
FormatError decodeVid(std::uint16_t word, VidTable table, double& value) {
    if (table == VidTable::None) return FormatError::VidNeedsTable;
    if (word > kVidCodeMax) return FormatError::TooLarge;
    const VidStep s = vidStep(table);
    value = word == 0 ? 0.0 : (s.base + (word - 1) * s.step) / 1000;
    return FormatError::None;
}

FormatError encodeVid(double value, VidTable table, std::uint16_t& word) {
    if (table == VidTable::None) return FormatError::VidNeedsTable;
    // Only an exact zero selects code 0. Other values must land on the line from code 1 up.
    if (value == 0) {
        word = 0;
        return FormatError::None;
    }
    const VidStep s = vidStep(table);
    std::int32_t code = 0;
    // The inverse of decodeVid's line. The lowest code is 1, so that a small voltage cannot round
    // to code 0 and turn into 0 V: 0.247 V with the 5 mV table gives 0.4, which rounds to 0 and is
    // refused.
    const FormatError e = fitInteger((value * 1000 - s.base) / s.step + 1, 1, kVidCodeMax, code);
    if (e != FormatError::None) return e == FormatError::TooLarge ? e : FormatError::TooSmall;
    word = static_cast<std::uint16_t>(code);
    return FormatError::None;
}

// LINEAR16 goes through PMBusFloatConverter, so that the library and the
// vocabulary scale and round mantissas alike. The exponent is VOUT_MODE's
// parameter; the mode bits have chosen linear mode already.
FormatError decodeLinear16(std::uint16_t word, const VoutFormat& f, double& value) {
    // The converter gets the raw five-bit parameter, not the sign-extended `exponent` that
    // voutMode also fills in.
    value = f.signedMantissa ? PMBusFloatConverter::unsigned2linear(word, f.mode.parameter)
                             : PMBusFloatConverter::decodeLinear16Unsigned(word, f.mode.parameter);
    return FormatError::None;
}

FormatError encodeLinear16(double value, const VoutFormat& f, std::uint16_t& word) {
    const bool negative = value < 0;
    if (!f.signedMantissa) {
        if (PMBusFloatConverter::encodeLinear16Unsigned(value, f.mode.parameter, word)) {
            return FormatError::None;
        }
        // The converter reports only that it failed, so the sign of the value tells which error to
        // return.
        return negative ? FormatError::Negative : FormatError::TooLarge;
    }
    // Two's complement: rounding half away from zero is symmetric, so the
    // magnitude rounds as the value does.
    std::uint16_t magnitude = 0;
    // Two's complement reaches one step further below zero: -32768 fits, +32768 does not. The
    // converter accepts unsigned magnitudes, so this narrower limit has to be tested here.
    const std::uint16_t largest = negative ? 0x8000 : 0x7FFF;
    if (!PMBusFloatConverter::encodeLinear16Unsigned(std::fabs(value), f.mode.parameter,
                                                     magnitude) ||
        magnitude > largest) {
        return negative ? FormatError::TooSmall : FormatError::TooLarge;
    }
    // Subtracting from 0x10000 negates the magnitude: 1 becomes 0xFFFF and 0x8000 stays 0x8000. A
    // tiny negative value that rounds to 0 gives 0x10000, which the cast brings back to 0.
    word = negative ? static_cast<std::uint16_t>(0x10000 - magnitude) : magnitude;
    return FormatError::None;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only `text` is folded to lower case, so `lowerName` must be in lower case already or it can
// never match.
bool sameLower(std::string_view text, std::string_view lowerName) {
    if (text.size() != lowerName.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lowerName[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view describe(FormatError error) {
    switch (error) {
        case FormatError::None: return "no error";
        case FormatError::NotANumber: return "not a finite number";
        case FormatError::Negative: return "the format carries no negative values";
        case FormatError::TooLarge: return "too large for the format";
        case FormatError::TooSmall: return "below the format's smallest value";
        case FormatError::VidNeedsTable:
            return "VID mode: name the VID code table to scale the value";
        case FormatError::NoCoefficients: return "direct mode: no usable coefficients (m, b, R)";
        case FormatError::Relative: return "the relative VOUT format is not supported";
    }
    return "unknown error";
}

// Takes m and b low byte first, then R in one byte; the casts make all three signed. E8 03 00 00
// FE gives m = 1000, b = 0, R = -2. Bytes after the fifth are ignored, and with fewer than five
// `out` is left alone. A zero m passes here and is refused by decodeDirect and encodeDirect.
bool parseCoefficients(std::span<const std::uint8_t> bytes, Coefficients& out) {
    if (bytes.size() < 5) return false;
    out.m = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
    out.b = static_cast<std::int16_t>(bytes[2] | (bytes[3] << 8));
    out.R = static_cast<std::int8_t>(bytes[4]);
    return true;
}

std::string_view voutModeKindName(VoutModeKind kind) {
    switch (kind) {
        case VoutModeKind::Linear: return "linear";
        case VoutModeKind::Vid: return "VID";
        case VoutModeKind::Direct: return "direct";
        case VoutModeKind::IeeeHalf: return "IEEE half";
    }
    return "unknown";
}

std::string_view vidTableName(VidTable table) {
    switch (table) {
        case VidTable::None: return "";
        case VidTable::Step5mV: return "5mV";
        case VidTable::Step10mV: return "10mV";
    }
    return "";
}

// An unknown name gives None, which the VID functions then answer with VidNeedsTable.
VidTable vidTableByName(std::string_view name) {
    if (sameLower(name, "5mv")) return VidTable::Step5mV;
    if (sameLower(name, "10mv")) return VidTable::Step10mV;
    return VidTable::None;
}

// Bit 7 is the relative flag, bits 6 and 5 the kind, and the low five bits the parameter. 0x17
// gives kind 0, parameter 23 and exponent 23 - 32 = -9. The cast needs the values of VoutModeKind
// to equal the two-bit codes.
VoutMode voutMode(std::uint8_t byte) {
    VoutMode m;
    m.relative = (byte & 0x80) != 0;
    m.kind = static_cast<VoutModeKind>((byte >> 5) & 0x3);
    m.parameter = byte & 0x1F;
    m.exponent = static_cast<std::int8_t>(signExtend(m.parameter, 5));
    return m;
}

// The relative flag is tested before the kind, since it changes what the word means in any mode.
FormatError decodeVout(std::uint16_t word, const VoutFormat& format, double& value) {
    if (format.mode.relative) return FormatError::Relative;
    switch (format.mode.kind) {
        case VoutModeKind::Linear: return decodeLinear16(word, format, value);
        case VoutModeKind::Vid: return decodeVid(word, format.vid, value);
        case VoutModeKind::Direct:
            if (!format.haveCoefficients) return FormatError::NoCoefficients;
            return decodeDirect(word, format.coefficients, value);
        case VoutModeKind::IeeeHalf:
            value = decodeHalf(word);
            // Infinity and NaN have already been stored in `value` when the error is returned, so
            // callers must check the result before they use it.
            return std::isfinite(value) ? FormatError::None : FormatError::NotANumber;
    }
    return FormatError::Relative;
}

FormatError encodeVout(double value, const VoutFormat& format, std::uint16_t& word) {
    // This test also protects encodeVid, which has none of its own before fitInteger's cast to an
    // integer.
    if (!std::isfinite(value)) return FormatError::NotANumber;
    if (format.mode.relative) return FormatError::Relative;
    switch (format.mode.kind) {
        case VoutModeKind::Linear: return encodeLinear16(value, format, word);
        case VoutModeKind::Vid: return encodeVid(value, format.vid, word);
        case VoutModeKind::Direct:
            if (!format.haveCoefficients) return FormatError::NoCoefficients;
            return encodeDirect(value, format.coefficients, word);
        case VoutModeKind::IeeeHalf: return encodeHalf(value, word);
    }
    return FormatError::Relative;
}

// The upper five bits are the exponent and the lower eleven the mantissa, both signed. 0xD300
// splits into 26, which is -6, and 768, so the value is 768 / 64 = 12.
double decodeLinear11(std::uint16_t word) {
    return std::ldexp(signExtend(word & 0x7FF, 11), signExtend(word >> 11, 5));
}

FormatError encodeLinear11(double value, std::uint16_t& word) {
    if (!std::isfinite(value)) return FormatError::NotANumber;
    // Without this, zero would fit at the first exponent tried, -16, and give the word 0x8000
    // instead of 0.
    if (value == 0) {
        word = 0;
        return FormatError::None;
    }
    // The finest exponent whose rounded mantissa fits keeps the most digits.
    FormatError last = FormatError::None;
    // Goes from the finest step to the coarsest and stops at the first fit. For 12, exponent -7
    // needs a mantissa of 1536, which is too large; -6 needs 768, which fits, and the word is
    // 0xD300.
    for (std::int32_t e = kLinear11ExponentMin; e <= kLinear11ExponentMax; ++e) {
        std::int32_t mantissa = 0;
        last = fitInteger(std::ldexp(value, -e), -1024, 1023, mantissa);
        if (last == FormatError::None) {
            word = static_cast<std::uint16_t>(((static_cast<std::uint32_t>(e) & 0x1F) << 11) |
                                              (static_cast<std::uint32_t>(mantissa) & 0x7FF));
            return FormatError::None;
        }
    }
    // The error from the coarsest exponent, 15: the value is beyond 1023 * 2^15 or below -1024 *
    // 2^15.
    return last;
}

FormatError decodeDirect(std::uint16_t word, const Coefficients& c, double& value) {
    if (c.m == 0) return FormatError::NoCoefficients;
    // Integers up to the one division, so that the value is the double nearest
    // the exact quotient: 11.9904, not 11.990400000000001.
    const double y = signExtend(word, 16);
    // Solves y = (m * value + b) * 10^R for the value. A positive R scales the numerator and
    // divisor by 10^R, so powerOfTen is never asked for a negative power here. With m = 1000, b =
    // 0, R = -2, the word 120 gives 120 * 100 / 1000 = 12.
    value = c.R > 0 ? (y - c.b * powerOfTen(c.R)) / (c.m * powerOfTen(c.R))
                    : (y * powerOfTen(-c.R) - c.b) / c.m;
    return FormatError::None;
}

FormatError encodeDirect(double value, const Coefficients& c, std::uint16_t& word) {
    if (!std::isfinite(value)) return FormatError::NotANumber;
    if (c.m == 0) return FormatError::NoCoefficients;
    std::int32_t y = 0;
    // The word is a signed 16-bit integer, hence the range. With the same coefficients, 12 gives
    // 12000 * 0.01 = 120.
    const FormatError e = fitInteger((c.m * value + c.b) * powerOfTen(c.R), -32768, 32767, y);
    if (e == FormatError::None) word = static_cast<std::uint16_t>(y);
    return e;
}

double decodeHalf(std::uint16_t word) {
    const int exponent = (word >> 10) & 0x1F;
    const int fraction = word & 0x3FF;
    double magnitude = 0;
    if (exponent == 0) {
        // Exponent 0 has no implied leading bit, so the fraction counts steps of 2^-24; this
        // covers zero too.
        magnitude = std::ldexp(fraction, -24);
    } else if (exponent == 0x1F) {
        magnitude = fraction == 0 ? HUGE_VAL : std::nan("");
    } else {
        // Adding 1024 restores the implied leading bit, and 25 is the bias of 15 plus the ten
        // fraction bits. 0x3C00 gives 1024 * 2^-10 = 1.
        magnitude = std::ldexp(fraction + 1024, exponent - 25);
    }
    return (word & 0x8000) != 0 ? -magnitude : magnitude;
}

FormatError encodeHalf(double value, std::uint16_t& word) {
    if (!std::isfinite(value)) return FormatError::NotANumber;
    // signbit, unlike a comparison with 0, also sees negative zero, which becomes 0x8000.
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double a = std::fabs(value);
    constexpr double kLargest = 65504.0;  // 0x7BFF; from half-way to 65536 on it rounds to infinity
    // 65520 lies half-way between 65504 and 65536, and the tie would round up out of range;
    // anything below it still rounds to 65504.
    if (a >= kLargest + 16.0) return sign != 0 ? FormatError::TooSmall : FormatError::TooLarge;
    int binary = 0;
    std::frexp(a, &binary);  // a = f * 2^binary, f in [0.5, 1)
    // frexp's fraction starts at 0.5, while the format's starts at 1, so the exponent is one
    // lower: 1.0 is 0.5 * 2^1 and gets exponent 0.
    const int exponent = binary - 1;
    std::uint32_t bits = 0;
    // Zero needs its own case: frexp reports exponent 0 for it, and the normal branch would then
    // subtract 1024 from nothing.
    if (a == 0) {
        bits = 0;
    } else if (exponent < -14) {
        // Subnormal; a carry into bit 10 is the smallest normal number, as it should be.
        bits = static_cast<std::uint32_t>(std::nearbyint(std::ldexp(a, 24)));
    } else {
        bits = static_cast<std::uint32_t>(exponent + 15) << 10;
        // Added, not combined with OR, so that a fraction rounded up to 1024 carries into the
        // exponent: 1.9999 becomes 0x4000, which is 2.0. nearbyint rounds ties to even in the
        // default rounding mode.
        bits += static_cast<std::uint32_t>(std::nearbyint(std::ldexp(a, 10 - exponent) - 1024));
    }
    word = static_cast<std::uint16_t>(sign | bits);
    return FormatError::None;
}

}  // namespace Korvane::Ravlon::pmbus
