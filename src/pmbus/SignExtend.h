// Sign extension of a bit field, the one the number formats share: LINEAR11's
// exponent and mantissa, VOUT_MODE's exponent, DIRECT's Y.
#pragma once

#include <cstdint>

namespace Korvane::Ravlon::pmbus::detail {

// The low `bits` bits of `value` as a two's complement number (1 <= bits <= 31).
constexpr std::int32_t signExtend(std::uint32_t value, int bits) noexcept {
    const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
    const std::uint32_t field = value & ((sign << 1) - 1);
    return static_cast<std::int32_t>(field ^ sign) - static_cast<std::int32_t>(sign);
}
static_assert(signExtend(0x1F, 5) == -1 && signExtend(0x0F, 5) == 15 &&
              signExtend(0x400, 11) == -1024 && signExtend(0xFFFF, 16) == -1 &&
              signExtend(0x7FFF, 16) == 0x7FFF);

}  // namespace Korvane::Ravlon::pmbus::detail
