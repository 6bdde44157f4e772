// SMBus block writes over the HID adapter: count byte and data bytes, with a
// PEC byte in the PEC variant. In bundle mode they join the batch like the
// register writes.
#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

// START and address, command code, and the block's byte count (as D0).
constexpr const PairList& kBlockWriteHead = kKindPairs[ReadWriteBlock].write;

Status Transactions::buildWriteBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                        const std::int32_t& count,
                                        std::span<const std::uint8_t> data, bool group) {
    return writeBlockHID(command, slaveAddr, count, data, group, false);
}

Status Transactions::buildWriteBlockHIDwithPEC(std::uint16_t command, std::uint16_t slaveAddr,
                                               const std::int32_t& count,
                                               std::span<const std::uint8_t> data, bool group) {
    return writeBlockHID(command, slaveAddr, count, data, group, true);
}

Status Transactions::writeBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                   std::int32_t count, std::span<const std::uint8_t> data,
                                   bool group, bool withPec) {
    if (!link_.readOpen()) return NoUSB;
    // A block that does not fit the frame or the caller's array is refused
    // before anything is written or sent.
    if (!blockFits(count, kBlockWriteHead, withPec, data.size())) return Failed;
    const auto bytes = static_cast<std::size_t>(count);
    const std::size_t head = kBlockWriteHead.count;
    const PecRule rule = withPec ? PecRule::Write : PecRule::None;
    const std::size_t pairs = head + bytes + pecPairs(rule);
    const auto lastStart = static_cast<std::int32_t>(kHidFrameSize - 2 * pairs);

    return bundle_.placeWrite(pairs, lastStart, [&](Frame frame, std::size_t start) {
        emitPairs(frame, start, kBlockWriteHead.view(),
                  PairArgs::of(slaveAddr, command, static_cast<std::uint32_t>(bytes)));
        // A local copy of the caller's bytes' span: the frame's byte stores
        // could alias anything reached through the captured references, which
        // would be read again for every byte.
        const std::span<const std::uint8_t> block = data.first(bytes);
        for (std::size_t i = 0; i < block.size(); ++i) {
            frame.setPair(head + 1 + i, control::kWrite, block[i], start);
        }
        // Over SA, C, the count and the data bytes of this transaction,
        // wherever it starts in the buffer.
        applyPec(frame, start, head + bytes, rule,
                 [this](std::span<const std::uint8_t> d, std::uint32_t n) { return pec(d, n); });
        if (!group) endWithStop(frame, pairs, start);
    });
}

}  // namespace Korvane::Ravlon::internal
