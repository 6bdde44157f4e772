// The SMBus packet error code: CRC-8 with polynomial x^8 + x^2 + x + 1,
// initial value 0, no reflection and no final XOR.
#include <array>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {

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

std::uint8_t smbusPec(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
    for (const std::uint8_t b : bytes) crc = kTable[crc ^ b];
    return crc;
}

}  // namespace Korvane::Ravlon
