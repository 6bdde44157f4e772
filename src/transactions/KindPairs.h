// The pairs of every transaction kind, as one described table fed by the
// kind table (TransactionKindTable.h), and the one PEC rule.
//
// A row gives the kind's plain pairs: its read (register read, block read
// start, batched block read) and its write (register write, block write
// head), without any packet error code and without the write's STOP. A kind
// with PEC (ReadWriteWordWithPEC, ...) has no pairs of its own: its row is
// its counterpart's, and the PEC rule always applies to it. The PEC builders
// apply the rule to the plain kinds marked pecOnRequest.
//
// The rule is applied once, after the pairs are laid (applyPec):
//   read:  the last read is acknowledged and one more byte, the device's
//          PEC, is read before the STOP;
//   write: one more pair writes the code over the data slots of the
//          transaction's pairs before it.
// What a read does with the PEC byte it reads is the row's readPec column: a
// PEC kind compares it (page-plus kinds carry it as the value's top byte
// instead, and ignore it as a code), a plain kind read with PEC and the block
// read keep it uncompared as rxPec. The two block transactions that have no
// kind of their own take their rule from the constants beside the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Frame.h"
#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairLists.h"
#include "transactions/PairTemplate.h"
#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon {

// What a builder does about PEC.
enum class PecRule : std::uint8_t { None, Read, Write };

// What a read does with the PEC byte it reads: keep it as rxPec, compare it
// with the code over the bytes before it (BadPEC when they differ), both, or
// neither (the byte is delivered as data, or dropped).
enum class ReadPec : std::uint8_t { Ignore = 0, Keep = 1, Compare = 2, KeepAndCompare = 3 };

constexpr bool keeps(ReadPec rule) noexcept { return (static_cast<unsigned>(rule) & 1u) != 0; }
constexpr bool compares(ReadPec rule) noexcept { return (static_cast<unsigned>(rule) & 2u) != 0; }

struct KindPairs {
    PairList read{};                   // the plain read's pairs
    PairList write{};                  // the plain write's pairs, STOP not included
    std::uint8_t firstResultPair = 0;  // pair (from 1) whose data slot holds the value's low byte
    bool pecOnRequest = false;         // a plain kind the PEC builders extend with PEC
    bool stops = true;                 // a write ends with STOP unless it is part of a group
    // Batched: the last byte a transaction of this kind may start at before
    // the batch is flushed first; 0 for as far as its pairs fit (64 - 2n).
    std::int32_t lastStart = 0;
    const char* badPecMessage = nullptr;  // console line of a compared PEC that does not match
    bool legacy = false;  // the legacy adapter serves the kind (its pairs split into frames)

    // Filled in from the kind table, so that a builder needs no other row.
    bool reads = false;               // a register read (get_Data) of this kind is served
    bool writes = false;              // a register write (put_Data) of this kind is served
    bool batchable = false;           // a batched read may queue it
    bool withPec = false;             // a PEC kind: the PEC rule always applies
    ReadPec readPec = ReadPec::Keep;  // what its read does with the PEC byte
    std::uint8_t resultBytes = 0;     // value bytes a read yields
};

namespace detail {

constexpr std::array<KindPairs, internal::kKindCount> makeKindPairs() {
    using namespace pair_templates;
    const auto reads = [](std::initializer_list<PairTemplate> head, std::size_t n) {
        PairList list = pairList(head);
        for (std::size_t i = 0; i < n; ++i) list.pairs[list.count++] = ack;
        list.pairs[list.count - 1] = last;
        return list;
    };
    // PAGE_PLUS_READ 0x06, block count 2, page, command, then the device's
    // byte count (read and discarded) and the value.
    const auto pagePlusRead = [&](std::size_t n) {
        return reads({addr, lit(pmbus::kPagePlusRead), lit(0x02), page, cmd, readAddr}, n);
    };
    // A block read of a length the caller knows: the device's count byte
    // (acknowledged, neither checked nor delivered), then the data bytes.
    const auto blockRead = [&](std::size_t n) {
        KindPairs row{.read = reads({addr, cmd, readAddr, ack}, n), .firstResultPair = 5};
        row.lastStart = 48;  // room for the longest form, used for every length
        return row;
    };

    std::array<KindPairs, internal::kKindCount> t{};
    t[SendByte] = {.write = pairList({addr, cmd}), .pecOnRequest = true, .legacy = true};
    t[ReadWriteByte] = {.read = pairList({addr, cmd, readAddr, last}),
                        .write = pairList({addr, cmd, d0}),
                        .firstResultPair = 4,
                        .pecOnRequest = true,
                        .legacy = true};
    t[ReadWriteWord] = {.read = pairList({addr, cmd, readAddr, ack, last}),
                        .write = pairList({addr, cmd, d0, d1}),
                        .firstResultPair = 4,
                        .pecOnRequest = true,
                        .legacy = true};
    // The block transfers' fixed part: read up to the count byte, write up to
    // the count (D0); the data pairs follow.
    t[ReadWriteBlock] = {.read = pairList({addr, cmd, readAddr, ack}),
                         .write = pairList({addr, cmd, d0}),
                         .firstResultPair = 5};
    // Command behind the 0xFE extension prefix.
    t[ReadWriteExtended] = {.read = pairList({addr, lit(0xFE), cmd, readAddr, ack, last}),
                            .write = pairList({addr, lit(0xFE), cmd, d0, d1}),
                            .firstResultPair = 5,
                            .pecOnRequest = true,
                            .legacy = true};
    t[ReadWriteBlock1] = blockRead(1);
    t[ReadWriteBlock2] = blockRead(2);
    t[ReadWriteBlock4] = blockRead(4);
    // START and the address alone, never with STOP. Its last start is 61, one
    // below 64 - 2n; for the odd positions that occur the two agree.
    t[SendControlByte] = {
        .write = pairList({addr}), .stops = false, .lastStart = 61, .legacy = true};
    t[SpecialProtocol1] = {.read = pairList({addr, lit(0xD0), cmd, cmdHigh, readAddr, ack, last}),
                           .firstResultPair = 6,
                           .pecOnRequest = true};
    t[SpecialProtocol2] = {.read = pairList({addr, lit(0xD0), cmd, readAddr, ack, last}),
                           .firstResultPair = 5,
                           .pecOnRequest = true};
    t[ReceiveByte] = {
        .read = pairList({readAddr, last}), .firstResultPair = 2, .pecOnRequest = true};
    t[PagePlusReadByte] = {.read = pagePlusRead(2), .firstResultPair = 8};
    t[PagePlusReadWord] = {.read = pagePlusRead(3), .firstResultPair = 8};
    // PAGE_PLUS_WRITE 0x05, block count, page (D0), command, value.
    t[PagePlusWriteByte] = {
        .write = pairList({addr, lit(pmbus::kPagePlusWrite), lit(0x03), d0, cmd, d1})};
    t[PagePlusWriteWord] = {
        .write = pairList({addr, lit(pmbus::kPagePlusWrite), lit(0x04), d0, cmd, d1, d2})};

    // A PEC kind is its counterpart with the rule always applied.
    for (std::size_t i = 0; i < internal::kKindCount; ++i) {
        const TransactionKindInfo& kind = internal::kTransactionKinds[i];
        if (!kind.withPec) continue;
        t[i] = t[static_cast<std::size_t>(kind.counterpart)];
        t[i].pecOnRequest = false;
        t[i].legacy = false;  // the legacy adapter knows no PEC
    }
    for (std::size_t i = 0; i < internal::kKindCount; ++i) {
        const TransactionKindInfo& kind = internal::kTransactionKinds[i];
        t[i].reads = kind.reads;
        t[i].writes = kind.writes;
        t[i].batchable = kind.batchable;
        t[i].withPec = kind.withPec;
        if (kind.withPec) t[i].readPec = kind.pagePlus ? ReadPec::Ignore : ReadPec::Compare;
        t[i].resultBytes = static_cast<std::uint8_t>(kind.resultBytes > 0 ? kind.resultBytes : 0);
    }
    t[ReceiveByteWithPEC].badPecMessage = "Bad PEC value received via Receive Byte";
    t[ReadWriteByteWithPEC].badPecMessage = "Bad PEC value received via Read Byte";
    t[ReadWriteWordWithPEC].badPecMessage = "Bad PEC value received via Read Word";
    return t;
}

}  // namespace detail

inline constexpr std::array<KindPairs, internal::kKindCount> kKindPairs = detail::makeKindPairs();

// The block transactions without a kind of their own. The process call hands
// its PEC byte over in data[N] as received; the long block read keeps it and
// compares it over everything the device sent.
inline constexpr ReadPec kProcessCallPec = ReadPec::Ignore;
inline constexpr ReadPec kLongBlockReadPec = ReadPec::KeepAndCompare;

// QUERY as a batched read: the process call to 0x1A that writes one byte,
// the command asked about, and reads the count byte and the answer byte.
inline constexpr PairList kQueryPairs = [] {
    using namespace pair_templates;
    return pairList({addr, lit(pmbus::kQuery), lit(0x01), cmd, readAddr, ack, last});
}();
inline constexpr std::uint8_t kQueryResultPair = 7;

// The row of a kind; nullptr outside the enumeration.
constexpr const KindPairs* kindPairs(BusProtocol protocol) noexcept {
    const auto value = static_cast<std::int64_t>(protocol);
    if (value < 0 || value >= static_cast<std::int64_t>(internal::kKindCount)) return nullptr;
    return &kKindPairs[static_cast<std::size_t>(value)];
}

// The rule a transaction of a kind gets from a builder that adds PEC when
// `pecBuilder` is set, in the direction `rule`.
constexpr PecRule pecRuleOf(const KindPairs& row, bool pecBuilder, PecRule rule) noexcept {
    return row.withPec || (pecBuilder && row.pecOnRequest) ? rule : PecRule::None;
}

// The last byte at which `pairs` pairs of this kind may start in a batch.
constexpr std::int32_t lastStartOf(const KindPairs& row, std::size_t pairs) noexcept {
    return row.lastStart != 0 ? row.lastStart
                              : static_cast<std::int32_t>(kHidFrameSize - 2 * pairs);
}

// Pairs a transaction gains from the PEC rule: one in either direction.
constexpr std::size_t pecPairs(PecRule rule) noexcept { return rule == PecRule::None ? 0 : 1; }

// The PEC rule, applied once after the `n` pairs of a transaction were laid
// from byte `start` on; returns the transaction's pair count. pecOf(slots,
// count) is the code over `count` data slots from slots[0] on.
template <class PecFn>
std::size_t applyPec(Frame frame, std::size_t start, std::size_t n, PecRule rule, PecFn&& pecOf) {
    switch (rule) {
        case PecRule::None: return n;
        case PecRule::Read:
            frame.setControl(n, control::kReadAck, start);
            frame.setPair(n + 1, control::kReadLast, 0, start);
            return n + 1;
        case PecRule::Write: {
            const auto slots =
                std::span<const std::uint8_t>(frame.bytes()).subspan(Frame::dataIndex(1, start));
            frame.setPair(n + 1, control::kWrite, pecOf(slots, static_cast<std::uint32_t>(n)),
                          start);
            return n + 1;
        }
    }
    return n;
}

// The same for a transaction that computes no code (a read).
inline std::size_t applyPec(Frame frame, std::size_t start, std::size_t n, PecRule rule) {
    return applyPec(frame, start, n, rule == PecRule::Write ? PecRule::None : rule,
                    [](std::span<const std::uint8_t>, std::uint32_t) { return std::uint8_t{0}; });
}

// Ends a write with STOP on its last pair, pair `k`.
inline void endWithStop(Frame frame, std::size_t k, std::size_t start) {
    frame.setControl(k, static_cast<std::uint8_t>(frame.control(k, start) | control::kStop), start);
}

// Whether a block of `count` data bytes, one pair each, fits a frame beside
// the `fixed` pairs of its kind (and the PEC pair when `withPec`), and fits
// the caller's array of `room` bytes.
constexpr bool blockFits(std::int32_t count, const PairList& fixed, bool withPec,
                         std::size_t room) noexcept {
    const auto largest = static_cast<std::int32_t>(kHidMaxPairs - fixed.count) - (withPec ? 1 : 0);
    return count >= 0 && count <= largest && static_cast<std::size_t>(count) <= room;
}

// A kind's pairs, laid and then given the PEC rule.
template <class PecFn>
std::size_t layPairs(Frame frame, std::size_t start, const PairList& pairs, const PairArgs& args,
                     PecRule rule, PecFn&& pecOf) {
    return applyPec(frame, start, emitPairs(frame, start, pairs.view(), args), rule, pecOf);
}

// Spot checks of the table against the frames the adapter expects.
static_assert(kKindPairs[ReadWriteWord].read.count == 5);
static_assert(kKindPairs[PagePlusReadWordWithPEC].read.count + 1 == 10);
static_assert(Frame::dataIndex(kKindPairs[PagePlusReadByte].firstResultPair) == 16);
static_assert(Frame::dataIndex(kKindPairs[SpecialProtocol1].firstResultPair) == 12);
static_assert(kKindPairs[ReadWriteBlock4].read.count == 8);
// Block reads of up to 27 bytes (26 with PEC), block writes of up to 28 (27).
static_assert(blockFits(27, kKindPairs[ReadWriteBlock].read, false, 64) &&
              !blockFits(27, kKindPairs[ReadWriteBlock].read, true, 64) &&
              blockFits(28, kKindPairs[ReadWriteBlock].write, false, 64) &&
              !blockFits(28, kKindPairs[ReadWriteBlock].write, true, 64) &&
              !blockFits(-1, kKindPairs[ReadWriteBlock].write, false, 64) &&
              !blockFits(4, kKindPairs[ReadWriteBlock].write, false, 3));
static_assert(lastStartOf(kKindPairs[PagePlusWriteWordWithPEC], 8) == 48);
static_assert(!kKindPairs[PagePlusReadWord].pecOnRequest &&
              kKindPairs[ReadWriteWord].pecOnRequest &&
              !kKindPairs[ReadWriteWordWithPEC].pecOnRequest);
static_assert(kKindPairs[ReadWriteWordWithPEC].readPec == ReadPec::Compare &&
              kKindPairs[PagePlusReadWordWithPEC].readPec == ReadPec::Ignore &&
              kKindPairs[ReadWriteWord].readPec == ReadPec::Keep &&
              kKindPairs[ReadWriteBlock].readPec == ReadPec::Keep);
// Every kind get_Data reads and put_Data writes has pairs for it, and a
// write's data pairs are the data bytes the kind table gives.
static_assert([] {
    for (std::size_t i = 0; i < internal::kKindCount; ++i) {
        const TransactionKindInfo& kind = internal::kTransactionKinds[i];
        if (kind.reads && (kKindPairs[i].read.count == 0 || kKindPairs[i].firstResultPair == 0)) {
            return false;
        }
        if (kind.writes != (kKindPairs[i].write.count > 0) && kind.protocol != ReadWriteBlock) {
            return false;
        }
        if (!kind.writes) continue;
        int data = 0;
        for (const PairTemplate& p : kKindPairs[i].write.view()) {
            if (p.slot == Slot::D0 || p.slot == Slot::D1 || p.slot == Slot::D2) ++data;
        }
        // Page-plus writes carry the page in D0, before the value.
        if (data - (kind.pagePlus ? 1 : 0) != kind.dataBytes) return false;
    }
    return true;
}());

}  // namespace Korvane::Ravlon
