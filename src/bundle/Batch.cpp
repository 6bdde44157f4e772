// The batch's queue of reads: resolving their values from an answer and
// delivering them into the caller's array.
#include "bundle/Batch.h"

#include <limits>

#include "base/DebugAssert.h"
#include "base/Frame.h"

namespace Korvane::Ravlon::internal {

namespace {

// Stores one delivered value; false when the slot lies outside the array.
// nextIndex moves on either way.
bool storeSlot(std::span<std::uint32_t> data, std::int32_t& nextIndex, std::uint32_t value,
               bool placeholder) noexcept {
    const bool inside = nextIndex >= 0 && static_cast<std::size_t>(nextIndex) < data.size();
    if (inside) {
        RAVLON_DEBUG_ASSERT(!placeholder || data[static_cast<std::size_t>(nextIndex)] == 0);
        data[static_cast<std::size_t>(nextIndex)] = value;
    }
    if (nextIndex < std::numeric_limits<std::int32_t>::max()) ++nextIndex;
    return inside;
}

}  // namespace

std::uint32_t valueOf(const PendingRead& read, std::span<const std::uint8_t> answer) noexcept {
    RAVLON_DEBUG_ASSERT((read.bytes == 0) == (read.position == -1));
    if (read.bytes == 0 || read.position < 0) return 0;
    return assembleValue(answer, static_cast<std::size_t>(read.position), read.bytes);
}

void Batch::resolveFrom(std::span<const std::uint8_t> answer) noexcept {
    for (std::size_t i = resolved_.size(); i < pending_.size(); ++i) {
        resolved_.push(valueOf(pending_[i], answer));
    }
}

bool Batch::deliver(const Answer* answer, std::span<std::uint32_t> data,
                    std::int32_t& nextIndex) noexcept {
    bool allInside = true;
    while (!pending_.empty()) {
        const PendingRead read = pending_.front();
        // Resolved entries stand at the front; so may placeholders.
        const bool settled = !resolved_.empty() || read.isPlaceholder();
        if (answer == nullptr && !settled) break;
        pending_.pop();
        std::uint32_t value = 0;
        if (!resolved_.empty()) {
            value = resolved_.pop();
        } else if (answer != nullptr) {
            value = valueOf(read, *answer);
        }
        allInside &= storeSlot(data, nextIndex, value, read.isPlaceholder());
    }
    return allInside;
}

bool Batch::drop() noexcept {
    bool nothingLost = pairCount() == 0;
    // Entries behind the resolved ones are reads still waiting for their
    // frame (or placeholders, which lose nothing).
    for (std::size_t i = resolved_.size(); i < pending_.size(); ++i) {
        if (!pending_[i].isPlaceholder()) nothingLost = false;
    }
    active_ = false;
    clearFrame();
    clearQueue();
    return nothingLost;
}

}  // namespace Korvane::Ravlon::internal
