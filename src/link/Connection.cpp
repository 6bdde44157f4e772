// Opening and closing the adapter through the USB access layer.
#include <array>

#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
constexpr char kReadPipe[] = "PIPE00";   // answers from the adapter
constexpr char kWritePipe[] = "PIPE01";  // frames to the adapter
}  // namespace

Status Server::OpenPort() {
    // Handles held before are forgotten, not closed.
    m_hUSBRead = -1;
    m_hUSBWrite = -1;
    if (!m_usb) {
        m_bUsbHID = false;
        return NoUSB;
    }
    if (!ConnectUSB()) {
        m_bUsbHID = true;
        return Successful;
    }
    m_bUsbHID = false;
    if (!owner_.oldDongle) return NoUSB;

    std::array<char, UsbIo::kDevicePathSize> path{};
    if (m_usb->OpenUsbDevice(path.data())) {
        path.back() = '\0';
        // The write pipe is opened even when the read pipe failed.
        m_hUSBRead = m_usb->OpenUsbFile(path.data(), kReadPipe);
        m_hUSBWrite = m_usb->OpenUsbFile(path.data(), kWritePipe);
    }
    return (m_hUSBRead != -1 && m_hUSBWrite != -1) ? Successful : NoUSB;
}

// Tries the HID adapter. Returns true on failure; what it opened before a
// failure stays stored (the next OpenPort or Reset forgets it).
bool Server::ConnectUSB() {
    std::array<char, UsbIo::kDevicePathSize> path{};
    if (!m_usb->OpenUsbDeviceHID(path.data())) return true;
    path.back() = '\0';
    m_hUSBRead = m_usb->OpenUsbFile(path.data(), kReadPipe);
    if (m_hUSBRead == -1) return true;
    m_hUSBWrite = m_usb->OpenUsbFile(path.data(), kWritePipe);
    if (m_hUSBWrite == -1) return true;
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    m_usb->GetReportBufLen(m_hUSBRead, &inLength, &outLength);
    g_in_report_buflen = inLength;
    g_out_report_buflen = outLength;
    return false;
}

Status Server::Reset() {
    m_hUSBRead = -1;
    m_hUSBWrite = -1;
    return Successful;
}

// Closes each open handle exactly once, write pipe first. A never-opened
// server passes its 0 handles on; the access layer ignores them.
void Server::CloseConnection() {
    for (std::intptr_t* handle : {&m_hUSBWrite, &m_hUSBRead}) {
        if (*handle == -1) continue;
        if (m_usb) m_usb->CloseUsbDevice(*handle);
        *handle = -1;
    }
}

}  // namespace Korvane::Ravlon::internal
