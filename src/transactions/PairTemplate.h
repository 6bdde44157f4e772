// Transactions as data: a transaction kind is a short list of pair templates,
// and one small interpreter turns a list into (control, data) pairs of a frame
// for the arguments of a call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Frame.h"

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
};

struct PairTemplate {
    std::uint8_t control;
    Slot slot;
    std::uint8_t literal = 0;
};

// The pairs the transaction tables are written in.
namespace pair_templates {
constexpr PairTemplate addr{control::kStartWrite, Slot::SA};      // START, address (write)
constexpr PairTemplate readAddr{control::kStartWrite, Slot::SR};  // (repeated) START, read address
constexpr PairTemplate cmd{control::kWrite, Slot::C};
constexpr PairTemplate cmdHigh{control::kWrite, Slot::CH};
constexpr PairTemplate page{control::kWrite, Slot::Page};
constexpr PairTemplate d0{control::kWrite, Slot::D0};
constexpr PairTemplate d1{control::kWrite, Slot::D1};
constexpr PairTemplate d2{control::kWrite, Slot::D2};
constexpr PairTemplate ack{control::kReadAck, Slot::Zero};    // read, acknowledged
constexpr PairTemplate last{control::kReadLast, Slot::Zero};  // read, NACK, STOP
constexpr PairTemplate lit(std::uint8_t byte) { return {control::kWrite, Slot::Literal, byte}; }
}  // namespace pair_templates

// D2 is the last enumerator.
inline constexpr std::size_t kSlotCount = static_cast<std::size_t>(Slot::D2) + 1;

// The arguments of one call, cut to the bytes that reach the bus: one byte per
// Slot, so that a pair's data byte is a single indexed load. Zero and Literal
// hold 0 (a literal comes from its template).
class PairArgs {
public:
    static constexpr PairArgs of(std::uint16_t slaveAddr, std::uint16_t command,
                                 std::uint32_t value = 0, std::uint16_t page = 0) noexcept {
        const auto byte = [](unsigned v) { return static_cast<std::uint8_t>(v); };
        // In the order of Slot: Zero, Literal, SA, SR, C, CH, Page, D0, D1, D2.
        return PairArgs({0, 0, byte(slaveAddr), byte(slaveAddr | 1u), byte(command),
                         byte(command >> 8), byte(page), byte(value), byte(value >> 8),
                         byte(value >> 16)});
    }

    constexpr std::uint8_t operator[](Slot slot) const noexcept {
        return bytes_[static_cast<std::size_t>(slot)];
    }

private:
    constexpr explicit PairArgs(const std::array<std::uint8_t, kSlotCount>& bytes) noexcept
        : bytes_(bytes) {}

    std::array<std::uint8_t, kSlotCount> bytes_;
};

// A kind's pairs, up to the largest transaction of a HID frame.
struct PairList {
    static constexpr std::size_t kCapacity = 12;
    std::uint8_t count = 0;
    std::array<PairTemplate, kCapacity> pairs{};

    constexpr std::span<const PairTemplate> view() const noexcept { return {pairs.data(), count}; }
};

constexpr std::uint8_t slotByte(const PairTemplate& t, const PairArgs& a) noexcept {
    return t.slot == Slot::Literal ? t.literal : a[t.slot];
}

// Writes the pairs into `frame` from byte `start` on and returns the number of
// pairs written. The caller has checked that they fit.
inline std::size_t emitPairs(Frame frame, std::size_t start, std::span<const PairTemplate> pairs,
                             const PairArgs& args) {
    const std::size_t n = pairs.size();
    for (std::size_t k = 1; k <= n; ++k) {
        frame.setPair(k, pairs[k - 1].control, slotByte(pairs[k - 1], args), start);
    }
    return n;
}

}  // namespace Korvane::Ravlon
