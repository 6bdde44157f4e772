// Switching bundle mode on and off. Leaving it sends what is batched, with or
// without copying the queued results into the caller's array.
#include "base/DebugAssert.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

bool Server::setBundle(bool enable) {
    Status dropped = Successful;
    return setBundle(enable, dropped);
}

bool Server::setBundle(bool enable, Status& lastStatus) {
    lastStatus = Successful;
    const bool wasOn = m_bBundle;
    // Bundle mode exists only with the HID adapter.
    if (!m_bUsbHID) return wasOn;
    RAVLON_DEBUG_ASSERT(!(enable && wasOn));
    if (wasOn && !enable) lastStatus = flushOutputBuf();
    // The buffer may still hold the last unbatched write frame.
    if (!wasOn && enable) outBuffer.fill(0);
    m_bBundle = enable;
    return wasOn;
}

bool Server::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    Status dropped = Successful;
    return setBundle(enable, data, nextIndex, dropped);
}

// Meant for switching off; switching on through it behaves as setBundle(true).
bool Server::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                       Status& lastStatus) {
    RAVLON_DEBUG_ASSERT(!enable);
    if (enable || !m_bBundle || !m_bUsbHID) return setBundle(enable, lastStatus);
    lastStatus = flushOutputBuf_Bundle(data, nextIndex);
    m_bBundle = false;
    return true;
}

bool Server::getBundle() const { return m_bBundle; }

}  // namespace Korvane::Ravlon::internal
