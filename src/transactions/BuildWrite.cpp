// Register writes over the legacy adapter, in one or two frames.
#include <array>

#include "base/DebugAssert.h"
#include "transactions/LegacySequence.h"

namespace Korvane::Ravlon::internal {

Status Server::buildWrite(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                          std::uint32_t uData, bool bGroup) {
    // The legacy adapter answers through the read pipe, so writes need it too.
    if (!isOpen(m_hUSBRead)) return m_status = NoUSB;
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);  // blocks have builders of their own
    const legacy::Transaction* t = legacy::find(legacy::kWrites, protocol);
    if (t == nullptr) return m_status = Failed;

    std::array<std::uint8_t, legacy::kRegisterArraySize> request{};
    std::array<std::uint8_t, legacy::kRegisterArraySize> answer{};
    // A group write and a control byte (which never carries STOP) leave the
    // bus held on purpose.
    legacy::Sequence seq(*this, request, answer, bGroup || !t->stopUnlessGroup);
    return seq.run(*t, PairArgs::of(uSlaveAddr, uAddress, uData), bGroup);
}

}  // namespace Korvane::Ravlon::internal
