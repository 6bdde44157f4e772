// Where a write transaction goes: a frame of its own in the batch's frame, sent at
// once, or in bundle mode the end of the batch there.
#pragma once

#include <array>

#include "bundle/BatchRoom.h"
#include "base/Frame.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

template <class Emit>
Status Server::placeWrite(std::size_t pairs, std::int32_t threshold, Emit&& emit) {
    if (batch_.mustFlushBefore(threshold)) m_status = flushOutputBuf();
    const std::int32_t start = batch_.startByte();
    if (!pairsFit(start, pairs)) return m_status = Failed;

    Frame frame(batch_.frame());
    const auto at = static_cast<std::size_t>(start);
    emit(frame, at);
    if (batch_.active()) {
        batch_.appended(pairs, at);
        return m_status;
    }
    frame.setPairCount(pairs);
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return m_status = usbIo(batch_.frame(), answer);
}

}  // namespace Korvane::Ravlon::internal
