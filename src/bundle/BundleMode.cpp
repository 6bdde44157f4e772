// Switching bundle mode on and off. Leaving it sends what is batched, with or
// without copying the queued results into the caller's array.
#include "base/DebugAssert.h"
#include "base/Frame.h"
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
    // Bundle mode exists only with the HID adapter. Left on from an earlier
    // HID connection, it can still be switched off: what is batched has no
    // adapter to carry it and is dropped.
    if (!m_bUsbHID) {
        if (wasOn && !enable && !dropBatch()) lastStatus = Failed;
        return wasOn;
    }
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
    if (!enable && m_bBundle && !m_bUsbHID) {
        // No HID adapter to send the batch: the results already settled are
        // delivered, the reads still waiting for their frame get no value.
        lastStatus = deliverSettled(data, nextIndex);
        if (!dropBatch()) lastStatus = Failed;
        return true;
    }
    if (enable || !m_bBundle || !m_bUsbHID) return setBundle(enable, lastStatus);
    lastStatus = flushOutputBuf_Bundle(data, nextIndex);
    m_bBundle = false;
    return true;
}

bool Server::getBundle() const { return m_bBundle; }

// Leaves bundle mode with an empty batch and empty queues. True when nothing
// waiting to go out was lost: no batched pairs and no read without its value.
bool Server::dropBatch() noexcept {
    bool nothingLost = Frame(outBuffer).header() == 0;
    // Entries behind the resolved ones are reads still waiting for their frame
    // (or placeholders, which lose nothing).
    for (std::size_t i = resolved_values.size(); i < prot_queue.size(); ++i) {
        if (prot_queue[i] != UnknownProtocol) nothingLost = false;
    }
    m_bBundle = false;
    outBuffer.fill(0);
    outBufPos = 1;
    index_queue.clear();
    prot_queue.clear();
    resolved_values.clear();
    return nothingLost;
}

}  // namespace Korvane::Ravlon::internal
