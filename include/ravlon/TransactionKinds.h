// What each bus transaction kind (BusProtocol) does, as data: for tools and
// bindings that name kinds, size their values or choose a kind's PEC form,
// without keeping their own copy of these facts.
#pragma once

#include <cstdint>
#include <span>

#include "ravlon/Export.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

struct TransactionKindInfo {
    BusProtocol protocol = UnknownProtocol;
    const char* name = "";  // the enumerator's name, e.g. "ReadWriteWord"
    // Value bytes a read of this kind yields (for a page-plus read with PEC,
    // the PEC byte comes back as the top byte). For ReadWriteBlock1/2/4, the
    // data bytes of the batched block read they stand for. 0: reads no value.
    std::int8_t resultBytes = 0;
    // Data bytes a write of this kind carries; -1: it is not a register write.
    std::int8_t dataBytes = -1;
    bool sendsCommand = false;  // a command code goes on the bus
    bool wideCommand = false;   // the command code has 16 bits (SpecialProtocol1)
    bool pagePlus = false;      // the page travels inside the transaction (PAGE_PLUS)
    bool withPec = false;       // the kind itself carries a packet error code
    // A read of this kind can be queued in a batch: get_DataBundle for the
    // register kinds, get_BlockBundle for the block result kinds. (Every write
    // kind joins the batch while bundle mode is on.)
    bool batchable = false;
    bool reads = false;   // get_Data serves it (a register read)
    bool writes = false;  // put_Data serves it (a register write)
    // The same transaction with PEC for a plain kind, and plain for a PEC
    // kind; UnknownProtocol when there is none.
    BusProtocol counterpart = UnknownProtocol;
    // The value is a 16-bit register word (one LINEAR11 or LINEAR16 reading
    // can be made of it).
    bool wordValue = false;
    // The register read that reads back what a write of this kind wrote;
    // UnknownProtocol when none does.
    BusProtocol readBack = UnknownProtocol;
};

// One entry per BusProtocol value, in value order.
RAVLON_API std::span<const TransactionKindInfo> transactionKinds() noexcept;

// The entry of a kind; nullptr for a value outside the enumeration.
RAVLON_API const TransactionKindInfo* findTransactionKind(BusProtocol protocol) noexcept;

}  // namespace Korvane::Ravlon
