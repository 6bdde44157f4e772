// Register reads over the legacy adapter: the command code in one frame, the
// read phase after a repeated START in the next.
#include <array>

#include "base/DebugAssert.h"
#include "transactions/LegacySequence.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildRead(BusProtocol protocol, std::uint16_t command, std::uint16_t slaveAddr,
                         std::uint32_t& value) {
    if (!link_.readOpen()) return link_.record(NoUSB);
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);  // blocks have builders of their own
    const legacy::Transaction* t = legacy::find(legacy::kReads, protocol);
    if (t == nullptr) return link_.record(Failed);

    std::array<std::uint8_t, legacy::kRegisterArraySize> request{};
    std::array<std::uint8_t, legacy::kRegisterArraySize> answer{};
    legacy::Sequence seq(link_, request, answer);
    if (seq.run(*t, PairArgs::of(slaveAddr, command), false) != Successful) return link_.status();
    value = seq.value(*t);
    return link_.status();
}

}  // namespace Korvane::Ravlon::internal
