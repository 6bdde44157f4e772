// Register writes over the HID adapter: one write transaction, sent at once in
// the batch's frame or, in bundle mode, appended to the batch.
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildWriteHID(BusProtocol protocol, std::uint16_t command,
                                   std::uint16_t slaveAddr, std::uint32_t value, bool group) {
    return writeRegisterHID(protocol, command, slaveAddr, value, group, false);
}

Status Transactions::buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t command,
                                          std::uint16_t slaveAddr, std::uint32_t value,
                                          bool group) {
    return writeRegisterHID(protocol, command, slaveAddr, value, group, true);
}

// addPec: the plain kinds get a PEC pair; every other kind behaves as without
// the flag. The STOP, when there is one, goes on the last pair only.
Status Transactions::writeRegisterHID(BusProtocol protocol, std::uint16_t command,
                                      std::uint16_t slaveAddr, std::uint32_t value, bool group,
                                      bool addPec) {
    if (!link_.readOpen()) return NoUSB;

    // Block writes have builders of their own.
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const KindPairs* found = kindPairs(protocol);
    Status status = Failed;
    if (found != nullptr && found->writes) {
        const KindPairs& row = *found;
        const PecRule rule = pecRuleOf(row, addPec, PecRule::Write);
        const std::size_t pairs = row.write.count + pecPairs(rule);
        const PairArgs args = PairArgs::of(slaveAddr, command, value);
        const bool stop = row.stops && !group;
        status =
            bundle_.placeWrite(pairs, lastStartOf(row, pairs), [&](Frame frame, std::size_t start) {
                layPairs(
                    frame, start, row.write, args, rule,
                    [this](std::span<const std::uint8_t> d, std::uint32_t n) { return pec(d, n); });
                if (stop) endWithStop(frame, pairs, start);
            });
    }

    // Refused kinds too: the command argument alone asks for the flush, and
    // the flush's status is what the write reports.
    if (bundle_.active() && command == Batch::kFlushingCommand) status = bundle_.flush();
    return status;
}

}  // namespace Korvane::Ravlon::internal
