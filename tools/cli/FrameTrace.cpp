/*
 * Prints the meaningful bytes of each USB transfer as one hex line, '>' for a request and '<' for
 * an answer, and passes the call on unchanged. A request is printed before it is forwarded, an
 * answer after it has arrived. The write leaves its frame length in frameBytes_, which limits the
 * line of the reads that follow.
 */
#include "FrameTrace.h"

#include <algorithm>
#include <cstdio>

namespace Korvane::Ravlon::cli {

namespace {

// HID reports carry the report id before the frame; legacy frames are 8 bytes.
constexpr std::uint32_t kLegacyFrame = 8;

std::uint32_t frameOffset(std::uint32_t length) { return length > kLegacyFrame ? 1 : 0; }

}  // namespace

void FrameTraceUsbIo::line(char direction, const std::uint8_t* bytes, std::uint32_t count) {
    std::string text(1, direction);
    // Room for a space, two hex digits and the terminating zero.
    char cell[4];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        text += cell;
    }
    trace_ << text << '\n';
    trace_.flush();
}

std::int32_t FrameTraceUsbIo::WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                                           std::uint32_t length, std::uint32_t* written,
                                           std::intptr_t overlapped) {
    const std::uint32_t offset = frameOffset(length);
    if (buffer != nullptr && length > offset) {
        // The low five bits of the header count the pairs: a count of 3 gives 2 * 3 + 2 = 8 bytes,
        // cut to what the buffer holds after the offset.
        const std::uint32_t pairs = buffer[offset] & 0x1Fu;
        // The header, the pairs and the byte after them (the adapter opcodes use it).
        frameBytes_ = std::min(length - offset, 2 * pairs + 2);
        line('>', buffer + offset, frameBytes_);
    }
    return ForwardingUsbIo::WriteUsbFile(handle, buffer, length, written, overlapped);
}

std::int32_t FrameTraceUsbIo::ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer,
                                          std::uint32_t length, std::uint32_t* read,
                                          std::intptr_t overlapped) {
    const std::int32_t result =
        ForwardingUsbIo::ReadUsbFile(handle, buffer, length, read, overlapped);
    // Without a count there is no telling how much arrived, so nothing is printed.
    const std::uint32_t got = read != nullptr ? *read : 0;
    const std::uint32_t offset = frameOffset(got);
    if (buffer != nullptr && got > offset) {
        // Before the first write frameBytes_ is 0; the lower bound of 1 still shows the first
        // byte.
        line('<', buffer + offset, std::min(got - offset, std::max(frameBytes_, 1u)));
    }
    return result;
}

}  // namespace Korvane::Ravlon::cli
