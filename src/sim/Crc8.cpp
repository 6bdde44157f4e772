// The simulated devices' packet error code: CRC-8 with polynomial
// x^8 + x^2 + x + 1, initial value 0, no reflection and no final XOR.
#include "sim/Crc8.h"

#include <array>

namespace Korvane::Ravlon::sim {

namespace {

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
        table[i] = static_cast<std::uint8_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

std::uint8_t deviceCrc8(std::uint8_t crc, std::uint8_t byte) noexcept { return kTable[crc ^ byte]; }

}  // namespace Korvane::Ravlon::sim
