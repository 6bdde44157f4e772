// The register reads over the HID adapter as data: one row per BusProtocol
// value, giving the kind's pairs, where its result bytes come back and how its
// packet error code is handled.
//
// The plain read builder sends a row as it stands. The PEC read builder
// applies one rule to the rows whose PEC is Optional (withPecByte, applied
// once when the table is made and kept in the row as pecPairs), and the
// batched reads take the rows marked batchable. The page scan and the block
// reads use the same rows and helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairLists.h"
#include "transactions/PairTemplate.h"
#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon {

enum class ReadPec : std::uint8_t {
    None,      // no PEC byte in either builder
    Optional,  // the PEC builder reads one more byte and stores it in rxPec, uncompared
    Verified,  // the last pair reads the device's PEC, compared over the pairs before it
    InValue,   // the PEC byte is read as the top byte of the value, never compared
};

struct ReadTemplate {
    bool served = false;
    PairList pairs{};
    std::uint8_t firstResultPair = 0;  // pair (from 1) whose data slot holds the value's low byte
    std::uint8_t resultBytes = 0;      // value bytes, in the data slots of consecutive pairs
    ReadPec pec = ReadPec::None;
    const char* badPecMessage = nullptr;  // console line of a Verified kind on a mismatch
    bool batchable = false;               // may be queued by the batched register read
    PairList pecPairs{};                  // Optional rows: the pairs the PEC builder sends
};

// The PEC builder's rule for Optional rows: the last read is acknowledged and
// one more byte, the device's PEC, is read before the STOP.
constexpr PairList withPecByte(const PairList& pairs) noexcept {
    PairList extended = pairs;
    extended.pairs[extended.count - 1] = pair_templates::ack;
    extended.pairs[extended.count++] = pair_templates::last;
    return extended;
}

namespace detail {

// Result bytes and batchability come from the kind table, filled in below.
constexpr ReadTemplate readRow(std::initializer_list<PairTemplate> pairs, std::uint8_t first,
                               ReadPec pec = ReadPec::None, const char* message = nullptr) {
    return ReadTemplate{true, pairList(pairs), first, 0, pec, message, false};
}

constexpr std::array<ReadTemplate, 25> makeReadTemplates() {
    using namespace pair_templates;
    constexpr PairTemplate pagePlus[] = {addr, lit(0x06), lit(0x02), page, cmd, readAddr};
    const auto pagePlusRow = [&](std::size_t reads, ReadPec pec) {
        // The first read pair is the device's byte count: read and discarded.
        ReadTemplate row = readRow({}, 8, pec);
        for (const PairTemplate& t : pagePlus) row.pairs.pairs[row.pairs.count++] = t;
        for (std::size_t i = 0; i < reads; ++i) row.pairs.pairs[row.pairs.count++] = ack;
        row.pairs.pairs[row.pairs.count - 1] = last;
        return row;
    };

    std::array<ReadTemplate, 25> t{};
    t[ReadWriteByte] = readRow({addr, cmd, readAddr, last}, 4, ReadPec::Optional);
    t[ReadWriteWord] = readRow({addr, cmd, readAddr, ack, last}, 4, ReadPec::Optional);
    t[ReadWriteExtended] =
        readRow({addr, lit(0xFE), cmd, readAddr, ack, last}, 5, ReadPec::Optional);
    t[SpecialProtocol1] =
        readRow({addr, lit(0xD0), cmd, cmdHigh, readAddr, ack, last}, 6, ReadPec::Optional);
    t[SpecialProtocol2] = readRow({addr, lit(0xD0), cmd, readAddr, ack, last}, 5, ReadPec::Optional);
    t[ReceiveByte] = readRow({readAddr, last}, 2, ReadPec::Optional);
    t[ReceiveByteWithPEC] = readRow({readAddr, ack, last}, 2, ReadPec::Verified,
                                    "Bad PEC value received via Receive Byte");
    t[ReadWriteByteWithPEC] = readRow({addr, cmd, readAddr, ack, last}, 4, ReadPec::Verified,
                                      "Bad PEC value received via Read Byte");
    t[ReadWriteWordWithPEC] = readRow({addr, cmd, readAddr, ack, ack, last}, 4,
                                      ReadPec::Verified, "Bad PEC value received via Read Word");
    t[PagePlusReadByte] = pagePlusRow(2, ReadPec::None);
    t[PagePlusReadByteWithPEC] = pagePlusRow(3, ReadPec::InValue);
    t[PagePlusReadWord] = pagePlusRow(3, ReadPec::None);
    t[PagePlusReadWordWithPEC] = pagePlusRow(4, ReadPec::InValue);
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i].resultBytes = static_cast<std::uint8_t>(internal::kTransactionKinds[i].resultBytes);
        t[i].batchable = t[i].served && internal::kTransactionKinds[i].batchable;
    }
    // The PEC builder's rule, applied once here rather than on every call.
    for (ReadTemplate& row : t) {
        if (row.pec == ReadPec::Optional) row.pecPairs = withPecByte(row.pairs);
    }
    return t;
}

}  // namespace detail

inline constexpr std::array<ReadTemplate, 25> kReadTemplates = detail::makeReadTemplates();

// The row of a kind, or nullptr when the register reads do not serve it
// (write kinds, block kinds, values outside the enumeration).
constexpr const ReadTemplate* readTemplate(BusProtocol protocol) noexcept {
    return servedRow(kReadTemplates, protocol);
}

// A value read into the data slots of `count` consecutive pairs, the first
// slot at byte `first` of the answer, earliest byte in bits 0..7. Slots past
// the end of the answer count as 0.
constexpr std::uint32_t assembleValue(std::span<const std::uint8_t> answer, std::size_t first,
                                      std::size_t count) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        const std::size_t at = first + 2 * i;
        if (at < answer.size()) value |= static_cast<std::uint32_t>(answer[at]) << (8 * i);
    }
    return value;
}

// Spot checks of the table against the frames the adapter expects.
static_assert(kReadTemplates[ReadWriteWord].pairs.count == 5);
static_assert(kReadTemplates[PagePlusReadWordWithPEC].pairs.count == 10);
static_assert(Frame::dataIndex(kReadTemplates[PagePlusReadByte].firstResultPair) == 16);
static_assert(Frame::dataIndex(kReadTemplates[SpecialProtocol1].firstResultPair) == 12);
static_assert(readTemplate(ReadWriteBlock) == nullptr && readTemplate(SendByte) == nullptr);
static_assert(withPecByte(kReadTemplates[SpecialProtocol1].pairs).count == 8);
// The register reads serve exactly the kinds the kind table says get_Data reads.
static_assert([] {
    for (std::size_t i = 0; i < kReadTemplates.size(); ++i) {
        if (kReadTemplates[i].served != internal::kTransactionKinds[i].reads) return false;
    }
    return true;
}());
static_assert(kReadTemplates[SpecialProtocol1].pecPairs.count == 8);

}  // namespace Korvane::Ravlon
