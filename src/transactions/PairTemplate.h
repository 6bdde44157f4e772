// Transactions as data: a transaction kind is a short list of pair templates,
// and one small interpreter turns a list into (control, data) pairs of a frame
// for the arguments of a call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/Frame.h"

namespace Korvane::Ravlon {

// Where the data slot of a pair comes from.
enum class Slot : std::uint8_t {
    Zero,     // a read pair: 0 in the request
    Literal,  // the template's own byte (prefixes 0xFE and 0xD0, PAGE_PLUS codes, counts)
    SA,       // slave address, write phase
    SR,       // slave address with the read bit set
    C,        // command code, bits 0..7
    CH,       // command code, bits 8..15
    Page,     // the page argument, bits 0..7
    D0,       // value bits 0..7
    D1,       // value bits 8..15
    D2,       // value bits 16..23
    Pec,      // packet error code over the data slots of the pairs before it
};

struct PairTemplate {
    std::uint8_t control;
    Slot slot;
    std::uint8_t literal = 0;
};

// The arguments of one call, cut to the bytes that reach the bus.
struct PairArgs {
    std::uint8_t sa = 0;
    std::uint8_t c = 0;
    std::uint8_t ch = 0;
    std::uint8_t page = 0;
    std::uint32_t value = 0;

    static constexpr PairArgs of(std::uint16_t slaveAddr, std::uint16_t command,
                                 std::uint32_t value = 0, std::uint16_t page = 0) noexcept {
        return PairArgs{static_cast<std::uint8_t>(slaveAddr), static_cast<std::uint8_t>(command),
                        static_cast<std::uint8_t>(command >> 8), static_cast<std::uint8_t>(page),
                        value};
    }
};

// A kind's pairs, up to the largest transaction of a HID frame.
struct PairList {
    static constexpr std::size_t kCapacity = 12;
    std::uint8_t count = 0;
    std::array<PairTemplate, kCapacity> pairs{};

    std::span<const PairTemplate> view() const noexcept { return {pairs.data(), count}; }
};

// The row of a per-kind table for `kind`, or nullptr when the kind lies
// outside the table or its row is not served there.
template <class Row, std::size_t N, class Kind>
constexpr const Row* servedRow(const std::array<Row, N>& rows, Kind kind) noexcept {
    const auto value = static_cast<std::int64_t>(kind);
    if (value < 0 || value >= static_cast<std::int64_t>(N)) return nullptr;
    const Row& row = rows[static_cast<std::size_t>(value)];
    return row.served ? &row : nullptr;
}

constexpr std::uint8_t slotByte(const PairTemplate& t, const PairArgs& a) noexcept {
    switch (t.slot) {
        case Slot::Zero: return 0;
        case Slot::Literal: return t.literal;
        case Slot::SA: return a.sa;
        case Slot::SR: return static_cast<std::uint8_t>(a.sa | 1);
        case Slot::C: return a.c;
        case Slot::CH: return a.ch;
        case Slot::Page: return a.page;
        case Slot::D0: return static_cast<std::uint8_t>(a.value);
        case Slot::D1: return static_cast<std::uint8_t>(a.value >> 8);
        case Slot::D2: return static_cast<std::uint8_t>(a.value >> 16);
        case Slot::Pec: return 0;  // filled by emitPairs once the bytes it covers are written
    }
    return 0;
}

// Writes the pairs into `frame` from byte `start` on and returns the number of
// pairs written. The caller has checked that they fit. A Pec slot receives
// pecOf(dataSlots, count): the code over the data slots of the pairs written
// before it, starting with this transaction's first pair.
template <class PecFn>
std::size_t emitPairs(Frame frame, std::size_t start, std::span<const PairTemplate> pairs,
                      const PairArgs& args, PecFn&& pecOf) {
    std::size_t k = 0;
    for (const PairTemplate& t : pairs) {
        ++k;
        std::uint8_t byte = slotByte(t, args);
        if (t.slot == Slot::Pec) {
            byte = pecOf(std::span<const std::uint8_t>(frame.bytes()).subspan(
                             Frame::dataIndex(1, start)),
                         static_cast<std::uint32_t>(k - 1));
        }
        frame.setPair(k, t.control, byte, start);
    }
    return k;
}

// The same for templates that carry no Pec slot.
inline std::size_t emitPairs(Frame frame, std::size_t start, std::span<const PairTemplate> pairs,
                             const PairArgs& args) {
    return emitPairs(frame, start, pairs, args,
                     [](std::span<const std::uint8_t>, std::uint32_t) { return std::uint8_t{0}; });
}

}  // namespace Korvane::Ravlon
