// Sending the batch in the bundle buffer, with or without copying the queued
// results into the caller's array.
//
// Results of reads whose frame went out without an array at hand (a write
// that did not fit, a write to the flushing command, setBundle(false) without
// an array) are taken from that frame's answer at once and kept by the batch
// as resolved values, which always cover the front entries of its queue. The
// next flush with extraction delivers them, in queue order, before the entries
// of its own frame, so every entry yields the bytes its own read brought back.
//
// Slots outside the caller's array are never written: such an entry is still
// consumed and still moves nextIndex, and the flush then reports Failed.
#include <array>
#include <mutex>

#include "base/DebugAssert.h"
#include "bundle/BundleMode.h"
#include "link/BusLocks.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

Status BundleMode::flush() {
    Batch::Answer answer{};
    std::lock_guard<std::mutex> lock(batchFlushLock());
    const std::size_t pairs = batch_.batchedPairs();
    RAVLON_DEBUG_ASSERT(2 * pairs < kHidFrameSize);
    if (pairs == 0) return Successful;
    // The answer's values of the queued reads are kept; without room for
    // them nothing is sent and the batch stays as it is.
    if (!batch_.makeRoomToResolve()) return Failed;

    const Status s = link_.exchange(batch_.frame(), answer);
    batch_.resolveFrom(answer);
    batch_.clearFrame();
    link_.releaseBatchHold();
    return s;
}

Status BundleMode::flushInto(std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    Batch::Answer answer{};
    std::lock_guard<std::mutex> lock(batchFlushLock());
    const std::size_t pairs = batch_.batchedPairs();
    RAVLON_DEBUG_ASSERT(2 * pairs < kHidFrameSize);
    // Nothing to send; entries that are already settled are delivered.
    if (pairs == 0) return deliverSettled(data, nextIndex);

    const Status s = link_.exchange(batch_.frame(), answer);
    // Delivered whatever the exchange reported: 0 where nothing came back.
    const bool allInside = batch_.deliver(&answer, data, nextIndex);
    RAVLON_DEBUG_ASSERT(batch_.queued() == 0 && batch_.resolvedCount() == 0);
    batch_.clearQueue();
    batch_.clearFrame();
    link_.releaseBatchHold();
    return allInside ? s : Failed;
}

}  // namespace Korvane::Ravlon::internal
