// The SMBus packet error code: CRC-8 with polynomial x^8 + x^2 + x + 1,
// initial value 0, no reflection and no final XOR. The library's own
// function, the one its transactions compute and compare, for tools and
// bindings that check or append a code themselves.
#pragma once

#include <cstdint>
#include <span>

#include "ravlon/Export.h"

namespace Korvane::Ravlon {

// The code over `bytes` (address bytes included as they go on the bus),
// continuing from `crc`: smbusPec(b, smbusPec(a)) is the code over a then b.
RAVLON_API std::uint8_t smbusPec(std::span<const std::uint8_t> bytes,
                                 std::uint8_t crc = 0) noexcept;

}  // namespace Korvane::Ravlon
