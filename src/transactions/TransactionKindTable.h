// The described table of transaction kinds: one row per BusProtocol value.
// The public kind metadata is this table; the register builders' pair tables
// are checked against it where they are made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ravlon/TransactionKinds.h"

namespace Korvane::Ravlon::internal {

// Holds, as constants built at compile time, what the layer needs to know about a transaction
// kind: byte counts, whether it reads or writes, and its partner with or without PEC. The table is
// indexed by the enumeration value, so kindRow finds a row without a search and the public lookups
// can hand out pointers into it. The check at the end makes the build fail when a row is out of
// place or a partner does not point back, and the write templates compare their own rows with this
// table by the same index. The highest value is 24, hence 25 rows.
inline constexpr std::size_t kKindCount = 25;

inline constexpr std::array<TransactionKindInfo, kKindCount> kTransactionKinds = [] {
    std::array<TransactionKindInfo, kKindCount> t{{
        {.protocol = UnknownProtocol, .name = "UnknownProtocol"},
        {.protocol = SendByte,
         .name = "SendByte",
         .resultBytes = 0,
         .dataBytes = 0,
         .sendsCommand = true,
         .writes = true,
         .counterpart = SendByteWithPEC},
        {.protocol = ReadWriteByte,
         .name = "ReadWriteByte",
         .resultBytes = 1,
         .dataBytes = 1,
         .sendsCommand = true,
         .batchable = true,
         .reads = true,
         .writes = true,
         .counterpart = ReadWriteByteWithPEC,
         .readBack = ReadWriteByte},
        {.protocol = ReadWriteWord,
         .name = "ReadWriteWord",
         .resultBytes = 2,
         .dataBytes = 2,
         .sendsCommand = true,
         .batchable = true,
         .reads = true,
         .writes = true,
         .counterpart = ReadWriteWordWithPEC,
         .wordValue = true,
         .readBack = ReadWriteWord},
        // Blocks have operations of their own (get_Block, put_Block).
        {.protocol = ReadWriteBlock, .name = "ReadWriteBlock", .sendsCommand = true},
        // Command behind the 0xFE extension prefix.
        {.protocol = ReadWriteExtended,
         .name = "ReadWriteExtended",
         .resultBytes = 2,
         .dataBytes = 2,
         .sendsCommand = true,
         .batchable = true,
         .reads = true,
         .writes = true,
         .wordValue = true,
         .readBack = ReadWriteExtended},
        // What a batched block read of 1, 2 or 4 bytes is queued as.
        {.protocol = ReadWriteBlock1,
         .name = "ReadWriteBlock1",
         .resultBytes = 1,
         .dataBytes = -1,
         .sendsCommand = true,
         .batchable = true},
        {.protocol = ReadWriteBlock2,
         .name = "ReadWriteBlock2",
         .resultBytes = 2,
         .dataBytes = -1,
         .sendsCommand = true,
         .batchable = true},
        {.protocol = ReadWriteBlock4,
         .name = "ReadWriteBlock4",
         .resultBytes = 4,
         .dataBytes = -1,
         .sendsCommand = true,
         .batchable = true},
        // START and the address byte alone.
        {.protocol = SendControlByte,
         .name = "SendControlByte",
         .resultBytes = 0,
         .dataBytes = 0,
         .writes = true},
        // Word reads behind the 0xD0 prefix: SpecialProtocol1 with a 16-bit
        // command code, SpecialProtocol2 with an 8-bit one.
        {.protocol = SpecialProtocol1,
         .name = "SpecialProtocol1",
         .resultBytes = 2,
         .dataBytes = -1,
         .sendsCommand = true,
         .wideCommand = true,
         .reads = true,
         .wordValue = true},
        {.protocol = SpecialProtocol2,
         .name = "SpecialProtocol2",
         .resultBytes = 2,
         .dataBytes = -1,
         .sendsCommand = true,
         .reads = true,
         .wordValue = true},
        {.protocol = SendByteWithPEC,
         .name = "SendByteWithPEC",
         .resultBytes = 0,
         .dataBytes = 0,
         .sendsCommand = true,
         .withPec = true,
         .writes = true,
         .counterpart = SendByte},
        {.protocol = ReceiveByte,
         .name = "ReceiveByte",
         .resultBytes = 1,
         .dataBytes = -1,
         .reads = true,
         .counterpart = ReceiveByteWithPEC},
        {.protocol = ReceiveByteWithPEC,
         .name = "ReceiveByteWithPEC",
         .resultBytes = 1,
         .dataBytes = -1,
         .withPec = true,
         .reads = true,
         .counterpart = ReceiveByte},
        {.protocol = ReadWriteByteWithPEC,
         .name = "ReadWriteByteWithPEC",
         .resultBytes = 1,
         .dataBytes = 1,
         .sendsCommand = true,
         .withPec = true,
         .reads = true,
         .writes = true,
         .counterpart = ReadWriteByte,
         .readBack = ReadWriteByteWithPEC},
        {.protocol = ReadWriteWordWithPEC,
         .name = "ReadWriteWordWithPEC",
         .resultBytes = 2,
         .dataBytes = 2,
         .sendsCommand = true,
         .withPec = true,
         .reads = true,
         .writes = true,
         .counterpart = ReadWriteWord,
         .wordValue = true,
         .readBack = ReadWriteWordWithPEC},
        {.protocol = PagePlusReadByte,
         .name = "PagePlusReadByte",
         .resultBytes = 1,
         .dataBytes = -1,
         .sendsCommand = true,
         .pagePlus = true,
         .reads = true,
         .counterpart = PagePlusReadByteWithPEC},
        {.protocol = PagePlusReadByteWithPEC,
         .name = "PagePlusReadByteWithPEC",
         .resultBytes = 2,
         .dataBytes = -1,
         .sendsCommand = true,
         .pagePlus = true,
         .withPec = true,
         .reads = true,
         .counterpart = PagePlusReadByte},
        {.protocol = PagePlusReadWord,
         .name = "PagePlusReadWord",
         .resultBytes = 2,
         .dataBytes = -1,
         .sendsCommand = true,
         .pagePlus = true,
         .reads = true,
         .counterpart = PagePlusReadWordWithPEC,
         .wordValue = true},
        {.protocol = PagePlusReadWordWithPEC,
         .name = "PagePlusReadWordWithPEC",
         .resultBytes = 3,
         .dataBytes = -1,
         .sendsCommand = true,
         .pagePlus = true,
         .withPec = true,
         .reads = true,
         .counterpart = PagePlusReadWord,
         .wordValue = true},
        {.protocol = PagePlusWriteByte,
         .name = "PagePlusWriteByte",
         .resultBytes = 0,
         .dataBytes = 1,
         .sendsCommand = true,
         .pagePlus = true,
         .writes = true,
         .counterpart = PagePlusWriteByteWithPEC,
         .readBack = PagePlusReadByte},
        {.protocol = PagePlusWriteByteWithPEC,
         .name = "PagePlusWriteByteWithPEC",
         .resultBytes = 0,
         .dataBytes = 1,
         .sendsCommand = true,
         .pagePlus = true,
         .withPec = true,
         .writes = true,
         .counterpart = PagePlusWriteByte,
         .readBack = PagePlusReadByte},
        {.protocol = PagePlusWriteWord,
         .name = "PagePlusWriteWord",
         .resultBytes = 0,
         .dataBytes = 2,
         .sendsCommand = true,
         .pagePlus = true,
         .writes = true,
         .counterpart = PagePlusWriteWordWithPEC,
         .wordValue = true,
         .readBack = PagePlusReadWord},
        {.protocol = PagePlusWriteWordWithPEC,
         .name = "PagePlusWriteWordWithPEC",
         .resultBytes = 0,
         .dataBytes = 2,
         .sendsCommand = true,
         .pagePlus = true,
         .withPec = true,
         .writes = true,
         .counterpart = PagePlusWriteWord,
         .wordValue = true,
         .readBack = PagePlusReadWord},
    }};
    return t;
}();

// The row of a kind; nullptr outside the enumeration.
constexpr const TransactionKindInfo* kindRow(BusProtocol protocol) noexcept {
    // Widened to a signed 64-bit value so that a number cast into the enumeration, negative or too
    // large, can be compared before it is used as an index.
    const auto value = static_cast<std::int64_t>(protocol);
    // Values 0 to 24 pass; -1 and 25 both give nullptr, so callers with an unchecked kind must
    // test the result.
    if (value < 0 || value >= static_cast<std::int64_t>(kKindCount)) return nullptr;
    // The table has static storage, so the pointer stays valid for the whole program and may be
    // kept.
    return &kTransactionKinds[static_cast<std::size_t>(value)];
}

// Rows in value order, every counterpart pointing back, and every read-back
// kind a register read of the written kind's value.
static_assert([] {
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const TransactionKindInfo& row = kTransactionKinds[i];
        if (static_cast<std::size_t>(row.protocol) != i) return false;
        if (row.readBack != UnknownProtocol) {
            const TransactionKindInfo& back = *kindRow(row.readBack);
            if (!row.writes || !back.reads || back.wordValue != row.wordValue) return false;
        }
        if (row.counterpart != UnknownProtocol) {
            const TransactionKindInfo& other = *kindRow(row.counterpart);
            if (other.counterpart != row.protocol || other.withPec == row.withPec) return false;
        }
    }
    return true;
}());

}  // namespace Korvane::Ravlon::internal
