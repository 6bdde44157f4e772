// Helpers for frame-byte tests: expected frames written out as pair lists and
// a bitwise reference of the SMBus packet error code, independent of the
// library's lookup table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Korvane::Ravlon::testing {

using Bytes = std::vector<std::uint8_t>;
using Pairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// A 64-byte frame: header n, then the pairs, zero after them.
inline Bytes frameOf(const Pairs& pairs) {
    Bytes frame(64, 0);
    frame[0] = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        frame[1 + 2 * k] = pairs[k].first;
        frame[2 + 2 * k] = pairs[k].second;
    }
    return frame;
}

// The frame as sent, with the sequence bits of the header cleared.
inline Bytes withoutSequence(Bytes frame) {
    if (!frame.empty()) frame[0] &= 0x1F;
    return frame;
}

// CRC-8, polynomial 0x07, computed bit by bit.
inline std::uint8_t referencePec(const Bytes& bytes, bool complemented = false) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return complemented ? static_cast<std::uint8_t>(~crc) : crc;
}

// The data slots of a pair list, in order.
inline Bytes dataSlots(const Pairs& pairs) {
    Bytes slots;
    for (const auto& p : pairs) slots.push_back(p.second);
    return slots;
}

}  // namespace Korvane::Ravlon::testing
