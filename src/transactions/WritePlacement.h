// Where a write transaction goes: a frame of its own in outBuffer, sent at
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
    if (m_bBundle && outBufPos > threshold) m_status = flushOutputBuf();
    const std::int32_t start = m_bBundle ? outBufPos : 1;
    if (!pairsFit(start, pairs)) return m_status = Failed;

    Frame frame(outBuffer);
    const auto at = static_cast<std::size_t>(start);
    emit(frame, at);
    if (m_bBundle) {
        frame.addPairs(pairs);
        outBufPos = static_cast<std::int32_t>(Frame::endIndex(pairs, at));
        return m_status;
    }
    frame.setPairCount(pairs);
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return m_status = usbIo(outBuffer, answer);
}

}  // namespace Korvane::Ravlon::internal
