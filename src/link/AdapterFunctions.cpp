// The adapter's own functions: its 16-bit parallel port and its firmware
// version. Each is a one-pair frame whose fourth byte travels after the pair.
#include <array>

#include "base/Frame.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

Status Link::adapterFunction(std::intptr_t handle, std::uint8_t opcode, std::uint8_t first,
                             std::uint8_t extra, std::span<std::uint8_t> answer) {
    if (!isOpen(handle)) return NoUSB;
    std::array<std::uint8_t, kHidFrameSize> request{};
    Frame frame(request);
    frame.setPairCount(1);
    frame.setPair(1, opcode, first);
    frame[3] = extra;
    return exchange(request, answer);
}

Status Link::readParallel(std::uint32_t& value) {
    std::array<std::uint8_t, kHidFrameSize> answer{};
    const Status s = adapterFunction(readHandle_, control::kReadParallel, 0, 0, answer);
    // High byte first: answer bytes 0x12, 0x34 give 0x1234. On failure the caller's value is left
    // untouched.
    if (s == Successful) value = std::uint32_t{answer[2]} << 8 | answer[3];
    return s;
}

// 0xABCD goes out as 0xAB, then 0xCD; the casts drop everything above bit 15.
Status Link::writeParallel(std::uint32_t value) {
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return adapterFunction(writeHandle_, control::kWriteParallel,
                           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value),
                           answer);
}

Status Link::readFirmwareVersion(std::uint32_t& version) {
    std::array<std::uint8_t, kHidFrameSize> answer{};
    const Status s = adapterFunction(readHandle_, control::kReadFirmware, 0, 0, answer);
    // A single byte, so at most 255.
    if (s == Successful) version = answer[2];
    return s;
}

}  // namespace Korvane::Ravlon::internal
