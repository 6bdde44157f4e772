// The batched reads: a register or block read appended to the bundle buffer,
// with one queue entry noting where its result comes back in the answer.
//
// They serve bundle mode over the HID adapter only. Outside bundle mode their
// pairs would wait in the batch frame with nothing to send them, and the legacy
// adapter sends only 8 bytes of a frame, so there they are refused with
// Failed and append nothing; so are block lengths other than 1, 2 and 4.
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "bundle/BatchRoom.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/TransactionKindTable.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

namespace {

// The kind a batched block read of `length` bytes is queued as (its pairs
// and result bytes are that kind's); UnknownProtocol for other lengths.
constexpr BusProtocol blockReadKind(std::int32_t length) noexcept {
    switch (length) {
        case 1: return ReadWriteBlock1;
        case 2: return ReadWriteBlock2;
        case 4: return ReadWriteBlock4;
        default: return UnknownProtocol;
    }
}

static_assert(pairsFit(kKindPairs[ReadWriteBlock4].lastStart - 1,
                       kKindPairs[ReadWriteBlock4].read.count));

// Queues one batched read of a kind (refused when `queued` is false); its
// value comes back in the data slots from the row's first result pair on.
Status queueBatchedRead(Link& link, BundleMode& bundle, bool queued, BusProtocol kind,
                        const PairArgs& args, std::span<std::uint32_t> data,
                        std::int32_t& nextIndex) {
    if (!link.readOpen()) return NoUSB;
    if (!queued || !bundle.active() || !link.hid()) return Failed;
    const KindPairs& row = kKindPairs[kind];
    return bundle.queueRead(
        row.read.count, lastStartOf(row, row.read.count), row.firstResultPair, kind,
        row.resultBytes, data, nextIndex,
        [&](Frame frame, std::size_t start) { emitPairs(frame, start, row.read.view(), args); });
}

}  // namespace

Status Transactions::buildReadHID_Bundle(BusProtocol protocol, std::uint16_t command,
                                         std::uint16_t slaveAddr, std::span<std::uint32_t> data,
                                         std::int32_t& nextIndex) {
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const KindPairs* row = kindPairs(protocol);
    const bool queued = row != nullptr && row->reads && row->batchable;
    return queueBatchedRead(link_, bundle_, queued, protocol, PairArgs::of(slaveAddr, command),
                            data, nextIndex);
}

Status Transactions::buildReadBlockHID_Bundle(std::uint16_t command, std::uint16_t slaveAddr,
                                              std::int32_t count, std::span<std::uint32_t> data,
                                              std::int32_t& nextIndex) {
    const BusProtocol kind = blockReadKind(count);
    RAVLON_DEBUG_ASSERT(kind != UnknownProtocol);
    return queueBatchedRead(link_, bundle_, kind != UnknownProtocol, kind,
                            PairArgs::of(slaveAddr, command), data, nextIndex);
}

}  // namespace Korvane::Ravlon::internal
