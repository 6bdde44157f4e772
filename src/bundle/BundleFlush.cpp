// Sending the batch in the bundle buffer, with or without copying the queued
// results into the caller's array.
//
// Results of reads whose frame went out without an array at hand (a write
// that did not fit, a write to 0x126, setBundle(false) without an array) are
// taken from that frame's answer at once and kept in resolved_values, which
// always covers the front entries of the queues. The next flush with
// extraction delivers them, in queue order, before the entries of its own
// frame, so every entry yields the bytes its own read brought back.
//
// Slots outside the caller's array are never written: such an entry is still
// consumed and still moves nextIndex, and the flush then reports Failed.
#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "bundle/ResultExtraction.h"
#include "link/BusLocks.h"
#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {

using Answer = std::array<std::uint8_t, kHidFrameSize>;

// Takes the values of the queued entries not resolved yet from `answer`.
void resolveQueued(const detail::Fifo<std::int32_t>& positions,
                   const detail::Fifo<BusProtocol>& kinds, detail::Fifo<std::uint32_t>& resolved,
                   std::span<const std::uint8_t> answer) {
    const std::size_t queued = std::min(positions.size(), kinds.size());
    for (std::size_t i = resolved.size(); i < queued; ++i) {
        resolved.push(extractResult(answer, positions[i], kinds[i]).value_or(0));
    }
}

// Stores one delivered value; false when the slot lies outside the array.
bool storeSlot(std::span<std::uint32_t> data, std::int32_t& nextIndex, std::uint32_t value,
               bool placeholder) {
    const bool inside = nextIndex >= 0 && static_cast<std::size_t>(nextIndex) < data.size();
    if (inside) {
        RAVLON_DEBUG_ASSERT(!placeholder || data[static_cast<std::size_t>(nextIndex)] == 0);
        data[static_cast<std::size_t>(nextIndex)] = value;
    }
    if (nextIndex < std::numeric_limits<std::int32_t>::max()) ++nextIndex;
    return inside;
}

// Delivers queued entries in queue order. With a frame just answered, every
// entry; without one, only those already settled at the front (resolved reads
// and placeholders), stopping at the first read still waiting for its frame.
// Returns false when a slot fell outside the array.
bool deliverQueued(detail::Fifo<std::int32_t>& positions, detail::Fifo<BusProtocol>& kinds,
                   detail::Fifo<std::uint32_t>& resolved, const Answer* answer,
                   std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    RAVLON_DEBUG_ASSERT(positions.size() == kinds.size());
    bool allInside = true;
    while (!positions.empty() && !kinds.empty()) {
        const std::int32_t position = positions.front();
        const BusProtocol kind = kinds.front();
        const bool settled = !resolved.empty() || kind == UnknownProtocol;
        if (answer == nullptr && !settled) break;
        positions.pop();
        kinds.pop();
        std::optional<std::uint32_t> value =
            extractResult(answer ? std::span<const std::uint8_t>(*answer)
                                 : std::span<const std::uint8_t>(),
                          position, kind);
        if (!resolved.empty()) {
            const std::uint32_t earlier = resolved.pop();
            if (value) value = earlier;
        }
        if (value) allInside &= storeSlot(data, nextIndex, *value, kind == UnknownProtocol);
    }
    return allInside;
}

}  // namespace

Status Server::deliverSettled(std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    return deliverQueued(index_queue, prot_queue, resolved_values, nullptr, data, nextIndex)
               ? Successful
               : Failed;
}

Status Server::flushOutputBuf() {
    Answer answer{};
    std::lock_guard<std::mutex> lock(internal::batchFlushLock());
    const std::size_t pairs = Frame(outBuffer).header();
    RAVLON_DEBUG_ASSERT(2 * pairs < kHidFrameSize);
    if (pairs == 0) return m_status = Successful;
    // The answer's values of the queued reads are kept; without room for
    // them nothing is sent and the batch stays as it is.
    const std::size_t unresolved =
        index_queue.size() - std::min(index_queue.size(), resolved_values.size());
    if (!resolved_values.makeRoom(unresolved)) {
        return m_status = Failed;
    }

    m_status = usbIo(outBuffer, answer);
    resolveQueued(index_queue, prot_queue, resolved_values, answer);
    outBufPos = 1;
    outBuffer.fill(0);
    return m_status;
}

Status Server::flushOutputBuf_Bundle(std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    Answer answer{};
    std::lock_guard<std::mutex> lock(internal::batchFlushLock());
    const std::size_t pairs = Frame(outBuffer).header();
    RAVLON_DEBUG_ASSERT(2 * pairs < kHidFrameSize);
    // Nothing to send; entries that are already settled are delivered.
    if (pairs == 0) return m_status = deliverSettled(data, nextIndex);

    m_status = usbIo(outBuffer, answer);
    // Delivered whatever the exchange reported: 0 where nothing came back.
    const bool allInside =
        deliverQueued(index_queue, prot_queue, resolved_values, &answer, data, nextIndex);
    RAVLON_DEBUG_ASSERT(index_queue.empty() && prot_queue.empty() && resolved_values.empty());
    index_queue.clear();
    prot_queue.clear();
    resolved_values.clear();
    outBufPos = 1;
    outBuffer.fill(0);
    if (!allInside) m_status = Failed;
    return m_status;
}

}  // namespace Korvane::Ravlon::internal
