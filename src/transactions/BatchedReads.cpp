// The batched reads: a register or block read appended to the bundle buffer,
// with one queue entry noting where its result comes back in the answer.
//
// They serve bundle mode over the HID adapter only. Outside bundle mode their
// pairs would wait in the batch frame with nothing to send them, and the legacy
// adapter sends only 8 bytes of a frame, so there they are refused with
// Failed and append nothing; so are block lengths other than 1, 2 and 4.
#include <array>

#include "bundle/BatchRoom.h"
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairLists.h"
#include "transactions/ReadTemplates.h"
#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon::internal {

namespace {

// A block read of a length the caller knows: address, command, read address,
// the device's count byte (acknowledged, neither checked nor delivered), then
// the data bytes.
struct BlockReadRow {
    std::int32_t length;
    BusProtocol queuedKind;
    PairList pairs;
};

constexpr std::uint8_t kBlockFirstDataPair = 5;
// Room for the longest form, used for every length.
constexpr std::int32_t kBlockReadThreshold = 48;

constexpr std::array<BlockReadRow, 3> kBlockReads = [] {
    using namespace pair_templates;
    return std::array<BlockReadRow, 3>{{
        {1, ReadWriteBlock1, pairList({addr, cmd, readAddr, ack, last})},
        {2, ReadWriteBlock2, pairList({addr, cmd, readAddr, ack, ack, last})},
        {4, ReadWriteBlock4, pairList({addr, cmd, readAddr, ack, ack, ack, ack, last})},
    }};
}();

constexpr const BlockReadRow* blockReadRow(std::int32_t length) noexcept {
    for (const BlockReadRow& row : kBlockReads) {
        if (row.length == length) return &row;
    }
    return nullptr;
}

static_assert(kBlockReads[2].pairs.count == 8 && pairsFit(kBlockReadThreshold - 1, 8));

// Queues one batched read laid from `pairs` (nullptr for a refused kind);
// its value comes back in the data slots from pair `resultPair` on.
Status queueBatchedRead(Link& link, BundleMode& bundle, const PairList* pairs,
                        std::int32_t lastStart, std::uint8_t resultPair, BusProtocol kind,
                        const PairArgs& args, std::span<std::uint32_t> data,
                        std::int32_t& nextIndex) {
    if (!link.readOpen()) return NoUSB;
    link.record(Bundle);
    if (pairs == nullptr || !bundle.active() || !link.hid()) return link.record(Failed);
    const TransactionKindInfo* info = kindRow(kind);
    const auto bytes = static_cast<std::uint8_t>(info != nullptr ? info->resultBytes : 0);
    return bundle.queueRead(pairs->count, lastStart, resultPair, kind, bytes, data, nextIndex,
                            [&](Frame frame, std::size_t start) {
                                emitPairs(frame, start, pairs->view(), args);
                            });
}

}  // namespace

Status Transactions::buildReadHID_Bundle(BusProtocol protocol, std::uint16_t command,
                                         std::uint16_t slaveAddr, std::span<std::uint32_t> data,
                                         std::int32_t& nextIndex) {
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const PairArgs args = PairArgs::of(slaveAddr, command);
    const ReadTemplate* row = readTemplate(protocol);
    if (row == nullptr || !row->batchable) {
        return queueBatchedRead(link_, bundle_, nullptr, 0, 0, protocol, args, data, nextIndex);
    }
    const auto lastStart = static_cast<std::int32_t>(kHidFrameSize - 2 * row->pairs.count);
    return queueBatchedRead(link_, bundle_, &row->pairs, lastStart, row->firstResultPair, protocol,
                            args, data, nextIndex);
}

Status Transactions::buildReadBlockHID_Bundle(std::uint16_t command, std::uint16_t slaveAddr,
                                              std::int32_t count, std::span<std::uint32_t> data,
                                              std::int32_t& nextIndex) {
    const BlockReadRow* row = blockReadRow(count);
    RAVLON_DEBUG_ASSERT(row != nullptr);
    return queueBatchedRead(link_, bundle_, row ? &row->pairs : nullptr, kBlockReadThreshold,
                            kBlockFirstDataPair, row ? row->queuedKind : UnknownProtocol,
                            PairArgs::of(slaveAddr, command), data, nextIndex);
}

}  // namespace Korvane::Ravlon::internal
