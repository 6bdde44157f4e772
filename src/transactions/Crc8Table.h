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

namespace detail {
// With no initial value and no final xor the code is linear in the message:
// byte b followed by k zero bytes contributes crc8_table applied k+1 times to
// b. Slice k is that contribution (slice 0 is the plain table), so eight
// bytes fold into the code with one lookup on the running value instead of
// eight in a chain.
inline constexpr std::size_t kCrc8SliceCount = 8;
constexpr std::array<std::array<std::uint8_t, 256>, kCrc8SliceCount> makeCrc8Slices() noexcept {
    std::array<std::array<std::uint8_t, 256>, kCrc8SliceCount> slices{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint8_t crc = crc8_table[i];
        slices[0][i] = crc;
        for (std::size_t k = 1; k < kCrc8SliceCount; ++k) {
            crc = crc8_table[crc];
            slices[k][i] = crc;
        }
    }
    return slices;
}
inline constexpr auto kCrc8Slices = makeCrc8Slices();
}  // namespace detail

// The plain CRC over a run of bytes, every `stride`-th one (the data slots of
// a frame's pairs have stride 2); the complemented mode is applied by the
// caller (Transactions::pec). Zero bytes in front of a message leave a code
// that starts at 0 at 0, so the count % 8 first bytes are taken as the tail
// of a step padded in front, with lookups independent of each other; then
// eight bytes a step, only the first lookup depending on the running code.
// A transaction's code (at most 30 bytes) is a chain of at most four loads.
constexpr std::uint8_t crc8(const std::uint8_t* bytes, std::size_t count,
                            std::size_t stride = 1) noexcept {
    const auto& t = detail::kCrc8Slices;
    constexpr std::size_t n = detail::kCrc8SliceCount;
    const std::size_t head = count % n;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < head; ++i) crc ^= t[head - 1 - i][bytes[i * stride]];
    for (std::size_t i = head; i < count; i += n) {
        const std::uint8_t* b = bytes + i * stride;
        crc = static_cast<std::uint8_t>(
            t[7][crc ^ b[0]] ^ t[6][b[stride]] ^ t[5][b[2 * stride]] ^ t[4][b[3 * stride]] ^
            t[3][b[4 * stride]] ^ t[2][b[5 * stride]] ^ t[1][b[6 * stride]] ^ t[0][b[7 * stride]]);
    }
    return crc;
}

static_assert(crc8_table[0] == 0x00 && crc8_table[1] == 0x07 && crc8_table[2] == 0x0E &&
              crc8_table[3] == 0x09 && crc8_table[4] == 0x1C && crc8_table[5] == 0x1B &&
              crc8_table[6] == 0x12 && crc8_table[7] == 0x15);

namespace detail {
inline constexpr std::uint8_t kCrc8Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
inline constexpr std::uint8_t kCrc8Odd[] = {'1', '3', '5', '7', '9'};
inline constexpr std::uint8_t kCrc8Twice[] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                              '1', '2', '3', '4', '5', '6', '7', '8'};
}  // namespace detail
static_assert(crc8(detail::kCrc8Check, 9) == 0xF4, "CRC-8/SMBUS check value");
static_assert(crc8(detail::kCrc8Check, 8) == 0xC7 && crc8(detail::kCrc8Check, 3) == 0xC0 &&
              crc8(detail::kCrc8Check, 5, 2) == crc8(detail::kCrc8Odd, 5) &&
              crc8(detail::kCrc8Twice, 16) == 0xDD && crc8(detail::kCrc8Twice, 11) == 0x5B);

}  // namespace Korvane::Ravlon
