// Conversions between real numbers and the PMBus LINEAR11 and LINEAR16 formats.
#pragma once

#include <cstdint>
#include "ravlon/Export.h"

namespace Korvane::Ravlon {

class RAVLON_API PMBusFloatConverter {
public:
    PMBusFloatConverter() = delete;

    // Sign-extends the low `length` bits of u to 32 bits (u unchanged when
    // length is below 1 or at least 32).
    static std::uint32_t signExtend(std::uint32_t u, std::int32_t length);

    // Real value to LINEAR11 word (5-bit exponent, 11-bit mantissa).
    static std::uint32_t float2unsigned(float fIn);

    // Real value to LINEAR16 mantissa; bits 4..0 of uExp hold the exponent
    // (the VOUT_MODE byte can be passed as it was read). The mantissa is
    // rounded half away from zero and returned as a 32-bit two's complement
    // pattern, neither clamped nor masked to 16 bits: 10.0 at exponent -12
    // gives 0xA000 and -1.5 at exponent -1 gives 0xFFFFFFFD. Mantissas beyond
    // the 32-bit range (infinities included) pin at 0x7FFFFFFF / 0x80000000;
    // NaN gives 0.
    static std::uint32_t float2unsigned(float fIn, std::uint32_t uExp);

    // Second name for float2unsigned(fIn, uExp).
    static std::uint32_t LinearToUnsigned(float fIn, std::uint32_t uExp);

    // LINEAR16 mantissa word and exponent to real value; bit 15 of the
    // mantissa is read as a sign (0xA000 at exponent -12 is -6.0).
    static double unsigned2linear(std::uint32_t uMant, std::uint32_t uExp);

    // LINEAR16 as a PMBus device holds it: the low 16 bits of word as an
    // unsigned mantissa, scaled by the sign-extended bits 4..0 of voutMode
    // (0xA000 at VOUT_MODE 0x14 is 10.0). The VOUT_MODE mode bits are not
    // looked at; whether the device is in linear mode is the caller's concern.
    static double decodeLinear16Unsigned(std::uint32_t word, std::uint32_t voutMode);

    // The inverse of decodeLinear16Unsigned: value scaled by the exponent of
    // voutMode and rounded half away from zero in double precision (exactly:
    // a value below half a step rounds down, where float2unsigned's added 0.5
    // can carry it up). False, with word unchanged, when no
    // unsigned 16-bit mantissa carries it: NaN, an infinity, a negative value
    // that rounds below 0, or one that rounds above 0xFFFF.
    static bool encodeLinear16Unsigned(double value, std::uint32_t voutMode, std::uint16_t& word);

    // LINEAR11 word to real value.
    static double unsigned2literal(std::uint32_t uIn);
};

}  // namespace Korvane::Ravlon
