// The register writes over the HID adapter as data: one row per BusProtocol
// value with the kind's pairs. The last pair of a row carries the STOP unless
// the write is part of a group command (or the row never ends in a STOP).
//
// buildWriteHID sends a row as it stands; buildWriteHIDwithPEC applies one
// rule to the rows marked pecRule: a PEC pair over the transaction's data
// slots follows the last data byte and takes over the STOP. The rule is applied
// once, when the table is made; the row keeps the result as pecPairs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairLists.h"
#include "transactions/PairTemplate.h"
#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon {

struct WriteTemplate {
    bool served = false;
    PairList pairs{};
    bool stop = true;            // STOP after the last pair unless bGroup
    bool pecRule = false;        // buildWriteHIDwithPEC appends a PEC pair
    std::int32_t threshold = 0;  // batched: flush first when outBufPos is above; 0: 64 - 2n
    PairList pecPairs{};         // pecRule rows: the pairs buildWriteHIDwithPEC sends
};

// The PEC builder's rule for pecRule rows.
constexpr PairList withPecPair(const PairList& pairs) noexcept {
    PairList extended = pairs;
    extended.pairs[extended.count++] = pair_templates::pec;
    return extended;
}

namespace detail {

constexpr WriteTemplate writeRow(std::initializer_list<PairTemplate> pairs, bool pecRule = false) {
    return WriteTemplate{true, pairList(pairs), true, pecRule, 0};
}

constexpr std::array<WriteTemplate, 25> makeWriteTemplates() {
    using namespace pair_templates;
    std::array<WriteTemplate, 25> t{};
    t[SendByte] = writeRow({addr, cmd}, true);
    t[ReadWriteByte] = writeRow({addr, cmd, d0}, true);
    t[ReadWriteWord] = writeRow({addr, cmd, d0, d1}, true);
    t[ReadWriteExtended] = writeRow({addr, lit(0xFE), cmd, d0, d1}, true);
    // START and the address alone. Its threshold is 61, one below 64 - 2n;
    // for the odd positions that occur the two agree.
    t[SendControlByte] = WriteTemplate{true, pairList({addr}), false, false, 61};
    t[SendByteWithPEC] = writeRow({addr, cmd, pec});
    t[ReadWriteByteWithPEC] = writeRow({addr, cmd, d0, pec});
    t[ReadWriteWordWithPEC] = writeRow({addr, cmd, d0, d1, pec});
    // PAGE_PLUS_WRITE 0x05, block count, page (D0), command, value.
    t[PagePlusWriteByte] = writeRow({addr, lit(0x05), lit(0x03), d0, cmd, d1});
    t[PagePlusWriteByteWithPEC] = writeRow({addr, lit(0x05), lit(0x03), d0, cmd, d1, pec});
    t[PagePlusWriteWord] = writeRow({addr, lit(0x05), lit(0x04), d0, cmd, d1, d2});
    t[PagePlusWriteWordWithPEC] = writeRow({addr, lit(0x05), lit(0x04), d0, cmd, d1, d2, pec});
    // The PEC builder's rule, applied once here rather than on every call.
    for (WriteTemplate& row : t) {
        if (row.pecRule) row.pecPairs = withPecPair(row.pairs);
    }
    return t;
}

}  // namespace detail

inline constexpr std::array<WriteTemplate, 25> kWriteTemplates = detail::makeWriteTemplates();

// The row of a kind, or nullptr when the register writes do not serve it.
constexpr const WriteTemplate* writeTemplate(BusProtocol protocol) noexcept {
    return servedRow(kWriteTemplates, protocol);
}

// The last start index at which `pairs` pairs still fit in a HID frame.
constexpr std::int32_t flushThreshold(const WriteTemplate& row, std::size_t pairs) noexcept {
    return row.threshold != 0 ? row.threshold
                              : static_cast<std::int32_t>(kHidFrameSize - 2 * pairs);
}

static_assert(flushThreshold(kWriteTemplates[PagePlusWriteWordWithPEC], 8) == 48);
static_assert(kWriteTemplates[ReadWriteWord].pecPairs.count == 5);
static_assert([] {
    for (const WriteTemplate& row : kWriteTemplates) {
        if (!pecOnlyLast(row.pairs.view()) || !pecOnlyLast(row.pecPairs.view())) return false;
    }
    return true;
}());
static_assert(writeTemplate(ReadWriteBlock) == nullptr && writeTemplate(ReceiveByte) == nullptr);
// The register writes serve exactly the kinds the kind table says put_Data
// writes, and a row's data pairs are the data bytes the table gives.
static_assert([] {
    for (std::size_t i = 0; i < kWriteTemplates.size(); ++i) {
        const TransactionKindInfo& kind = internal::kTransactionKinds[i];
        if (kWriteTemplates[i].served != kind.writes) return false;
        if (!kind.writes) continue;
        int data = 0;
        for (const PairTemplate& p : kWriteTemplates[i].pairs.view()) {
            if (p.slot == Slot::D0 || p.slot == Slot::D1 || p.slot == Slot::D2) ++data;
        }
        // Page-plus writes carry the page in D0, before the value.
        if (data - (kind.pagePlus ? 1 : 0) != kind.dataBytes) return false;
    }
    return true;
}());

}  // namespace Korvane::Ravlon
