// Register reads over the legacy adapter: the command code in one frame, the
// read phase after a repeated START in the next.
#include <array>

#include "base/DebugAssert.h"
#include "transactions/LegacySequence.h"

namespace Korvane::Ravlon::internal {

Status Server::buildRead(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                         std::uint32_t& uData) {
    if (!isOpen(m_hUSBRead)) return m_status = NoUSB;
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);  // blocks have builders of their own
    const legacy::Transaction* t = legacy::find(legacy::kReads, protocol);
    if (t == nullptr) return m_status = Failed;

    std::array<std::uint8_t, legacy::kRegisterArraySize> request{};
    std::array<std::uint8_t, legacy::kRegisterArraySize> answer{};
    legacy::Sequence seq(*this, request, answer);
    if (seq.run(*t, PairArgs::of(uSlaveAddr, uAddress), false) != Successful) return m_status;
    uData = seq.value(*t);
    return m_status;
}

}  // namespace Korvane::Ravlon::internal
