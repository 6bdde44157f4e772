// The adapter's own functions: its 16-bit parallel port and its firmware
// version. Each is a one-pair frame whose fourth byte travels after the pair.
#include <array>

#include "base/Frame.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

Status Server::adapterFunction(std::intptr_t handle, std::uint8_t opcode, std::uint8_t first,
                               std::uint8_t extra, std::span<std::uint8_t> answer) {
    if (!isOpen(handle)) return m_status = NoUSB;
    std::array<std::uint8_t, kHidFrameSize> request{};
    Frame frame(request);
    frame.setPairCount(1);
    frame.setPair(1, opcode, first);
    frame[3] = extra;
    return m_status = usbIo(request, answer);
}

Status Server::readParallel(std::uint32_t& uData) {
    uData = 0;
    std::array<std::uint8_t, kHidFrameSize> answer{};
    if (adapterFunction(m_hUSBRead, control::kReadParallel, 0, 0, answer) != Successful) {
        return m_status;
    }
    uData = std::uint32_t{answer[2]} << 8 | answer[3];
    return m_status;
}

Status Server::writeParallel(std::uint32_t uData) {
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return adapterFunction(m_hUSBWrite, control::kWriteParallel,
                           static_cast<std::uint8_t>(uData >> 8), static_cast<std::uint8_t>(uData),
                           answer);
}

Status Server::readDongleVer(std::uint32_t& uData) {
    uData = 0;
    std::array<std::uint8_t, kHidFrameSize> answer{};
    if (adapterFunction(m_hUSBRead, control::kReadFirmware, 0, 0, answer) != Successful) {
        return m_status;
    }
    uData = answer[2];
    return m_status;
}

}  // namespace Korvane::Ravlon::internal
