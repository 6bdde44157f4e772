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
    // (the VOUT_MODE byte can be passed as it was read).
    static std::uint32_t float2unsigned(float fIn, std::uint32_t uExp);

    // Second name for float2unsigned(fIn, uExp).
    static std::uint32_t LinearToUnsigned(float fIn, std::uint32_t uExp);

    // LINEAR16 mantissa word and exponent to real value.
    static double unsigned2linear(std::uint32_t uMant, std::uint32_t uExp);

    // LINEAR11 word to real value.
    static double unsigned2literal(std::uint32_t uIn);
};

}  // namespace Korvane::Ravlon
