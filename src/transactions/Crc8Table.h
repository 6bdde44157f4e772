// CRC-8 lookup table of the polynomial x^8 + x^2 + x + 1 (0x07), the SMBus
// packet error code: entry i is the CRC of the single byte i.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane::Ravlon {

namespace detail {
constexpr std::array<std::uint8_t, 256> makeCrc8Table() noexcept {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
        }
        table[i] = static_cast<std::uint8_t>(crc);
    }
    return table;
}
}  // namespace detail

inline constexpr std::array<std::uint8_t, 256> crc8_table = detail::makeCrc8Table();

// The plain CRC over a run of bytes; the complemented mode is applied by the
// caller (Ravlon::pec).
constexpr std::uint8_t crc8(const std::uint8_t* bytes, std::size_t count,
                            std::size_t stride = 1) noexcept {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) crc = crc8_table[crc ^ bytes[i * stride]];
    return crc;
}

static_assert(crc8_table[0] == 0x00 && crc8_table[1] == 0x07 && crc8_table[2] == 0x0E &&
              crc8_table[3] == 0x09 && crc8_table[4] == 0x1C && crc8_table[5] == 0x1B &&
              crc8_table[6] == 0x12 && crc8_table[7] == 0x15);

namespace detail {
inline constexpr std::uint8_t kCrc8Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
static_assert(crc8(detail::kCrc8Check, 9) == 0xF4, "CRC-8/SMBUS check value");

}  // namespace Korvane::Ravlon
