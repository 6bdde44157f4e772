// The legacy adapter's transactions as data.
//
// A legacy frame carries at most three (control, data) pairs, so a register
// transaction becomes one or two frames in a row. The adapter keeps the bus
// transaction open from frame to frame; only a pair that carries STOP ends it.
// A register transaction has the same pairs as on the HID adapter (KindPairs.h),
// split into frames: one of more than three pairs goes as two, cut after the
// command code, so a read's second frame begins with the repeated START and a
// write's carries the value. The interpreter in Sequence.h sends the
// frames in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/PairTemplate.h"

namespace Korvane::Ravlon::legacy {

// The largest block whose length fits the count byte.
inline constexpr std::int32_t kMaxBlockBytes = 255;

struct FrameTemplate {
    std::uint8_t count = 0;
    std::array<PairTemplate, kLegacyMaxPairs> pairs{};

    constexpr std::span<const PairTemplate> view() const noexcept { return {pairs.data(), count}; }
};

struct Transaction {
    std::uint8_t frameCount = 0;
    std::array<FrameTemplate, 2> frames{};
    // Writes: the last pair carries STOP (control 16) unless the group flag
    // asks to keep the bus for the next transaction.
    bool stopUnlessGroup = false;
    // Reads: the value is taken low byte first from the data slots of
    // `valueBytes` pairs of the last answer, starting at pair `valuePair`.
    std::uint8_t valuePair = 0;
    std::uint8_t valueBytes = 0;

    constexpr std::span<const FrameTemplate> view() const noexcept {
        return {frames.data(), frameCount};
    }
};

namespace detail {
using namespace control;
inline constexpr PairTemplate kAddress{kStartWrite, Slot::SA};
inline constexpr PairTemplate kReadAddress{kStartWrite, Slot::SR};
inline constexpr PairTemplate kCommand{kWrite, Slot::C};
inline constexpr PairTemplate kReadMore{kReadAck, Slot::Zero};
inline constexpr PairTemplate kReadLastByte{kReadLast, Slot::Zero};
inline constexpr PairTemplate kLow{kWrite, Slot::D0};
inline constexpr PairTemplate kLowLast{kWriteStop, Slot::D0};

// A kind's pairs as the legacy adapter's frames; `stops`: the last pair
// carries STOP (a write that ends with one unless the group flag keeps the bus).
constexpr Transaction split(const PairList& pairs, bool stops) {
    std::size_t cut = pairs.count;
    if (pairs.count > kLegacyMaxPairs) {
        for (std::size_t i = 0; i < pairs.count; ++i) {
            if (pairs.pairs[i].slot == Slot::C) cut = i + 1;
        }
    }
    Transaction t{};
    t.stopUnlessGroup = stops;
    for (std::size_t i = 0; i < pairs.count; ++i) {
        FrameTemplate& frame = t.frames[i < cut ? 0 : 1];
        frame.pairs[frame.count++] = pairs.pairs[i];
    }
    t.frameCount = cut < pairs.count ? 2 : 1;
    FrameTemplate& last = t.frames[t.frameCount - 1];
    if (stops) last.pairs[last.count - 1].control |= kStop;
    return t;
}

// The register reads or writes the legacy adapter serves, indexed by kind;
// frameCount 0 for a kind it does not serve.
constexpr std::array<Transaction, internal::kKindCount> makeTransactions(bool reads) {
    std::array<Transaction, internal::kKindCount> t{};
    for (std::size_t i = 0; i < internal::kKindCount; ++i) {
        const TransactionKindInfo& kind = internal::kTransactionKinds[i];
        const KindPairs& row = kKindPairs[i];
        if (!row.legacy || !(reads ? kind.reads : kind.writes)) continue;
        if (!reads) {
            t[i] = split(row.write, row.stops);
            continue;
        }
        t[i] = split(row.read, false);
        // The value comes back in the last frame's answer.
        t[i].valuePair = static_cast<std::uint8_t>(row.firstResultPair -
                                                   (row.read.count - t[i].frames[1].count));
        t[i].valueBytes = static_cast<std::uint8_t>(kind.resultBytes);
    }
    return t;
}
}  // namespace detail

// The register reads (buildRead) and writes (buildWrite) by kind.
inline constexpr std::array<Transaction, internal::kKindCount> kReads =
    detail::makeTransactions(true);
inline constexpr std::array<Transaction, internal::kKindCount> kWrites =
    detail::makeTransactions(false);

// The transaction of a kind, or nullptr when the legacy adapter does not serve it.
constexpr const Transaction* find(const std::array<Transaction, internal::kKindCount>& table,
                                  BusProtocol protocol) noexcept {
    const auto value = static_cast<std::int64_t>(protocol);
    if (value < 0 || value >= static_cast<std::int64_t>(internal::kKindCount)) return nullptr;
    const Transaction& t = table[static_cast<std::size_t>(value)];
    return t.frameCount > 0 ? &t : nullptr;
}

// Spot checks against the frames the legacy adapter expects.
static_assert(kReads[ReadWriteWord].frameCount == 2 && kReads[ReadWriteWord].frames[0].count == 2 &&
              kReads[ReadWriteWord].frames[1].count == 3 &&
              kReads[ReadWriteWord].frames[1].pairs[0].slot == Slot::SR &&
              kReads[ReadWriteWord].valuePair == 2 && kReads[ReadWriteWord].valueBytes == 2);
static_assert(kReads[ReadWriteExtended].frames[0].count == 3 &&
              kReads[ReadWriteExtended].valuePair == 2);
static_assert(kReads[ReadWriteByte].valuePair == 2 && kReads[ReadWriteByte].valueBytes == 1);
static_assert(kWrites[ReadWriteByte].frameCount == 1 &&
              kWrites[ReadWriteByte].frames[0].pairs[2].control == control::kWriteStop);
static_assert(kWrites[ReadWriteWord].frameCount == 2 &&
              kWrites[ReadWriteWord].frames[1].pairs[0].slot == Slot::D0 &&
              kWrites[ReadWriteWord].frames[1].pairs[1].control == control::kWriteStop);
static_assert(kWrites[SendControlByte].frames[0].count == 1 &&
              kWrites[SendControlByte].frames[0].pairs[0].control == control::kStartWrite &&
              !kWrites[SendControlByte].stopUnlessGroup);
static_assert(find(kReads, ReceiveByte) == nullptr && find(kReads, SpecialProtocol2) == nullptr &&
              find(kWrites, ReadWriteWordWithPEC) == nullptr &&
              find(kReads, PagePlusReadWord) == nullptr);

// Block transfers: an opening frame, then one frame per byte. The block read
// opens with the command code and the read address; the block write with the
// command code and the count byte (carried in the value's low byte, as each
// data byte is in its own frame).
inline constexpr FrameTemplate kBlockReadOpen{
    3, {detail::kAddress, detail::kCommand, detail::kReadAddress}};
inline constexpr FrameTemplate kBlockReadByte{1, {detail::kReadMore}};
inline constexpr FrameTemplate kBlockReadLast{1, {detail::kReadLastByte}};

inline constexpr FrameTemplate kBlockWriteOpen{3,
                                               {detail::kAddress, detail::kCommand, detail::kLow}};
// A block of zero bytes ends after its count byte.
inline constexpr FrameTemplate kBlockWriteEmpty{
    3, {detail::kAddress, detail::kCommand, detail::kLowLast}};
inline constexpr FrameTemplate kBlockWriteByte{1, {detail::kLow}};
inline constexpr FrameTemplate kBlockWriteLast{1, {detail::kLowLast}};

}  // namespace Korvane::Ravlon::legacy
