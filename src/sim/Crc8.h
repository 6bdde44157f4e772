// The packet error code as a simulated device computes it: CRC-8 with
// polynomial 0x07 and initial value 0, from a table of the simulator's own,
// so that a code the library gets wrong does not match the device's.
#pragma once

#include <cstdint>

namespace Korvane::Ravlon::sim {

// The code after one more byte, continuing from `crc`.
std::uint8_t deviceCrc8(std::uint8_t crc, std::uint8_t byte) noexcept;

}  // namespace Korvane::Ravlon::sim
