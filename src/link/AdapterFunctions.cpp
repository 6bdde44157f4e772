// The adapter's own functions: its 16-bit parallel port and its firmware
// version. Each is a one-pair frame whose fourth byte travels after the pair.
#include <array>

#include "link/Frame.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace {

// Request bytes 0..3: one pair (opcode, first byte), then the extra byte.
void fillRequest(Frame request, std::uint8_t opcode, std::uint8_t first, std::uint8_t extra) {
    request.setPairCount(1);
    request.setPair(1, opcode, first);
    request[3] = extra;
}

}  // namespace

Status Ravlon::readParallel(std::uint32_t& uData) {
    uData = 0;
    if (!isOpen(m_hUSBRead)) return m_status = NoUSB;
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    fillRequest(Frame(request), control::kReadParallel, 0, 0);
    m_status = usbIo(request, answer);
    if (m_status != Successful) return m_status;
    uData = std::uint32_t{answer[2]} << 8 | answer[3];
    return m_status;
}

Status Ravlon::writeParallel(std::uint32_t uData) {
    if (!isOpen(m_hUSBWrite)) return m_status = NoUSB;
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    fillRequest(Frame(request), control::kWriteParallel, static_cast<std::uint8_t>(uData >> 8),
                static_cast<std::uint8_t>(uData));
    m_status = usbIo(request, answer);
    return m_status;
}

Status Ravlon::readDongleVer(std::uint32_t& uData) {
    uData = 0;
    if (!isOpen(m_hUSBRead)) return m_status = NoUSB;
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    fillRequest(Frame(request), control::kReadFirmware, 0, 0);
    m_status = usbIo(request, answer);
    if (m_status != Successful) return m_status;
    uData = answer[2];
    return m_status;
}

}  // namespace Korvane::Ravlon
