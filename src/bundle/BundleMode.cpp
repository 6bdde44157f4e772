// Switching bundle mode on and off. Leaving it sends what is batched, with or
// without copying the queued results into the caller's array; what a write
// does once its pairs are laid (placeWrite).
#include "bundle/BundleMode.h"
#include "base/DebugAssert.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

bool BundleMode::setBundle(bool enable) {
    Status dropped = Successful;
    return setBundle(enable, dropped);
}

bool BundleMode::setBundle(bool enable, Status& lastStatus) {
    lastStatus = Successful;
    const bool wasOn = batch_.active();
    // Bundle mode exists only with the HID adapter. Left on from an earlier
    // HID connection, it can still be switched off: what is batched has no
    // adapter to carry it and is dropped.
    if (!link_.hid()) {
        if (wasOn && !enable && !drop()) lastStatus = Failed;
        return wasOn;
    }
    RAVLON_DEBUG_ASSERT(!(enable && wasOn));
    if (wasOn && !enable) lastStatus = flush();
    if (!wasOn && enable) batch_.start();
    if (!enable) batch_.stop();
    return wasOn;
}

bool BundleMode::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    Status dropped = Successful;
    return setBundle(enable, data, nextIndex, dropped);
}

// Meant for switching off; switching on through it behaves as setBundle(true).
bool BundleMode::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                           Status& lastStatus) {
    RAVLON_DEBUG_ASSERT(!enable);
    if (!enable && batch_.active() && !link_.hid()) {
        // No HID adapter to send the batch: the results already settled are
        // delivered, the reads still waiting for their frame get no value.
        lastStatus = deliverSettled(data, nextIndex);
        if (!drop()) lastStatus = Failed;
        return true;
    }
    if (enable || !batch_.active() || !link_.hid()) return setBundle(enable, lastStatus);
    lastStatus = flushInto(data, nextIndex);
    batch_.stop();
    return true;
}

Status BundleMode::endWrite(std::size_t pairs, std::size_t at, Status status) {
    if (batch_.active()) {
        batch_.appended(pairs, at);
        link_.holdForBatch();
        return status;
    }
    Frame(batch_.frame()).setPairCount(pairs);
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return link_.exchange(batch_.frame(), answer);
}

}  // namespace Korvane::Ravlon::internal
