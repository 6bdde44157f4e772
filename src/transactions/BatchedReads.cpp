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

// Queues one batched read (refused when `queued` is false) of `pairs`, with
// the result of kind `kind` in the data slots from pair `resultPair` on.
Status queueBatchedRead(Link& link, BundleMode& bundle, bool queued, BusProtocol kind,
                        const PairList& pairs, std::int32_t lastStart, std::uint8_t resultPair,
                        std::uint8_t resultBytes, const PairArgs& args,
                        std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    if (!link.readOpen()) return NoUSB;
    if (!queued || !bundle.active() || !link.hid()) return Failed;
    return bundle.queueRead(
        pairs.count, lastStart, resultPair, kind, resultBytes, data, nextIndex,
        [&](Frame frame, std::size_t start) { emitPairs(frame, start, pairs.view(), args); });
}

// The same for a read of a kind's row.
Status queueBatchedRead(Link& link, BundleMode& bundle, bool queued, BusProtocol kind,
                        const PairArgs& args, std::span<std::uint32_t> data,
                        std::int32_t& nextIndex) {
    // A kind outside the table has no row to read: refused as the one
    // overload refuses a read it does not queue.
    const KindPairs* found = kindPairs(kind);
    if (found == nullptr) return link.readOpen() ? Failed : NoUSB;
    const KindPairs& row = *found;
    return queueBatchedRead(link, bundle, queued, kind, row.read, lastStartOf(row, row.read.count),
                            row.firstResultPair, row.resultBytes, args, data, nextIndex);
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

Status Transactions::buildQueryHID_Bundle(std::uint8_t command, std::uint16_t slaveAddr,
                                          std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    // The answer is one byte, delivered as a byte read's.
    return queueBatchedRead(link_, bundle_, true, ReadWriteByte, kQueryPairs,
                            static_cast<std::int32_t>(kHidFrameSize - 2 * kQueryPairs.count),
                            kQueryResultPair, 1, PairArgs::of(slaveAddr, command), data, nextIndex);
}

}  // namespace Korvane::Ravlon::internal
