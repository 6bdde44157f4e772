// The batched reads as guarded operations.
#include "link/OperationGuard.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

// Hands back the builder's own status when it is Successful or Bundle, so the
// caller can tell a queued read (Bundle) from one that flushed the batch into
// its array first (Successful).
Status Server::get_DataBundle(BusProtocol protocol, std::uint16_t uAddress,
                              std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                              std::int32_t& nextIndex) {
    Status built = Failed;
    const Status collapsed = guarded(TestedHandle::Read, [&] {
        built = buildReadHID_Bundle(protocol, uAddress, uSlaveAddr, data, nextIndex);
        return m_status = built;
    });
    return collapsed == Successful ? built : Failed;
}

Status Server::get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr,
                               std::int32_t iBytes, std::span<std::uint32_t> data,
                               std::int32_t& nextIndex) {
    return guarded(TestedHandle::Read, [&] {
        return m_status = buildReadBlockHID_Bundle(uAddress, static_cast<std::uint16_t>(uSlaveAddr),
                                                   iBytes, data, nextIndex);
    });
}

}  // namespace Korvane::Ravlon::internal
