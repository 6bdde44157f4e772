// The batched reads: a register or block read appended to the bundle buffer,
// with one queue entry noting where its result comes back in the answer.
//
// They serve bundle mode over the HID adapter only. Outside bundle mode their
// pairs would wait in the batch frame with nothing to send them, and the legacy
// adapter sends only 8 bytes of a frame, so there they are refused with
// Failed and append nothing; so are block lengths other than 1, 2 and 4.
#include <array>

#include "bundle/Batch.h"
#include "bundle/BatchRoom.h"
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "link/Server.h"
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

}  // namespace

Status Server::buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress,
                                   std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                                   std::int32_t& nextIndex) {
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const ReadTemplate* row = readTemplate(protocol);
    if (row == nullptr || !row->batchable) {
        return queueBatchedRead(nullptr, 0, 0, protocol, uAddress, uSlaveAddr, data, nextIndex);
    }
    const auto threshold = static_cast<std::int32_t>(kHidFrameSize - 2 * row->pairs.count);
    return queueBatchedRead(&row->pairs, threshold, row->firstResultPair, protocol, uAddress,
                            uSlaveAddr, data, nextIndex);
}

Status Server::buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                        std::int32_t iBytes, std::span<std::uint32_t> data,
                                        std::int32_t& nextIndex) {
    const BlockReadRow* row = blockReadRow(iBytes);
    RAVLON_DEBUG_ASSERT(row != nullptr);
    return queueBatchedRead(row ? &row->pairs : nullptr, kBlockReadThreshold,
                            kBlockFirstDataPair, row ? row->queuedKind : UnknownProtocol,
                            uAddress, uSlaveAddr, data, nextIndex);
}

Status Server::queueBatchedRead(const PairList* pairs, std::int32_t threshold,
                                std::uint8_t resultPair, BusProtocol kind,
                                std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    if (!isOpen(m_hUSBRead)) return NoUSB;
    m_status = Bundle;
    if (pairs == nullptr || !batch_.active() || !m_bUsbHID) return m_status = Failed;

    if (batch_.mustFlushBefore(threshold)) m_status = flushOutputBuf_Bundle(data, nextIndex);
    const std::int32_t start = batch_.nextByte();
    RAVLON_DEBUG_ASSERT(pairsFit(start, pairs->count));
    if (!pairsFit(start, pairs->count)) return m_status = Failed;
    if (!batch_.makeRoomForRead()) return m_status = Failed;

    const auto at = static_cast<std::size_t>(start);
    emitPairs(Frame(batch_.frame()), at, pairs->view(), PairArgs::of(uSlaveAddr, uAddress));
    batch_.appended(pairs->count, at);
    const TransactionKindInfo* info = kindRow(kind);
    batch_.queue({static_cast<std::int32_t>(Frame::dataIndex(resultPair, at)), kind,
                  static_cast<std::uint8_t>(info != nullptr ? info->resultBytes : 0)});
    return m_status;
}

}  // namespace Korvane::Ravlon::internal
