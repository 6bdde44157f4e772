// Register writes over the legacy adapter, in one or two frames.
#include "base/DebugAssert.h"
#include "transactions/Transactions.h"
#include "transactions/legacy/Sequence.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildWrite(BusProtocol protocol, std::uint16_t command,
                                std::uint16_t slaveAddr, std::uint32_t value, bool group) {
    // The legacy adapter answers through the read pipe, so writes need it too.
    if (!link_.readOpen()) return NoUSB;
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);  // blocks have builders of their own
    const legacy::Transaction* t = legacy::find(legacy::kWrites, protocol);
    if (t == nullptr) return Failed;

    // A group write and a control byte (which never carries STOP) leave the
    // bus held on purpose.
    legacy::Sequence seq(link_, group || !t->stopUnlessGroup);
    return seq.run(*t, PairArgs::of(slaveAddr, command, value), group);
}

}  // namespace Korvane::Ravlon::internal
