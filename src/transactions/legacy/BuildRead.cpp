// Register reads over the legacy adapter: the command code in one frame, the
// read phase after a repeated START in the next.
#include "base/DebugAssert.h"
#include "transactions/Transactions.h"
#include "transactions/legacy/Sequence.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildRead(BusProtocol protocol, std::uint16_t command, std::uint16_t slaveAddr,
                               std::uint32_t& value) {
    if (!link_.readOpen()) return NoUSB;
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);  // blocks have builders of their own
    const legacy::Transaction* t = legacy::find(legacy::kReads, protocol);
    if (t == nullptr) return Failed;

    legacy::Sequence seq(link_);
    const Status s = seq.run(*t, PairArgs::of(slaveAddr, command), false);
    if (s == Successful) value = seq.value(*t);
    return s;
}

}  // namespace Korvane::Ravlon::internal
