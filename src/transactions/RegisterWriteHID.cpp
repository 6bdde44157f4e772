// Register writes over the HID adapter: one write transaction, sent at once in
// the batch's frame or, in bundle mode, appended to the batch.
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/WriteTemplates.h"

namespace Korvane::Ravlon::internal {

namespace {
// Writes the pairs from byte `start` on; the STOP, when there is one, goes on
// the last pair only.
template <class PecFn>
void emitWrite(Frame frame, std::size_t start, const PairList& pairs, bool stop,
               const PairArgs& args, PecFn&& pecOf) {
    emitPairs(frame, start, pairs.view(), args, pecOf);
    if (!stop) return;
    const auto last = static_cast<std::uint8_t>(frame.control(pairs.count, start) | control::kStop);
    frame.setControl(pairs.count, last, start);
}
}  // namespace

Status Transactions::buildWriteHID(BusProtocol protocol, std::uint16_t uAddress,
                             std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup) {
    return writeRegisterHID(protocol, uAddress, uSlaveAddr, uData, bGroup, false);
}

Status Transactions::buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                    std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup) {
    return writeRegisterHID(protocol, uAddress, uSlaveAddr, uData, bGroup, true);
}

Status Transactions::writeRegisterHID(BusProtocol protocol, std::uint16_t uAddress,
                                std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup,
                                bool addPec) {
    if (!link_.readOpen()) return NoUSB;
    link_.record(bundle_.active() ? Bundle : Successful);

    // Block writes have builders of their own.
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const WriteTemplate* row = writeTemplate(protocol);
    if (row == nullptr) {
        link_.record(Failed);
    } else {
        const PairList& pairs = (addPec && row->pecRule) ? row->pecPairs : row->pairs;
        const PairArgs args = PairArgs::of(uSlaveAddr, uAddress, uData);
        const auto pecOf = [this](std::span<const std::uint8_t> d, std::uint32_t n) {
            return pec(d, n);
        };
        bundle_.placeWrite(pairs.count, flushThreshold(*row, pairs.count),
                           [&](Frame frame, std::size_t start) {
                               emitWrite(frame, start, pairs, row->stop && !bGroup, args, pecOf);
                           });
    }

    // Refused kinds too: the command argument alone asks for the flush.
    if (bundle_.active() && uAddress == Batch::kFlushingCommand) link_.record(bundle_.flush());
    return link_.status();
}

}  // namespace Korvane::Ravlon::internal
