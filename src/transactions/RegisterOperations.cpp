// The register and block operations: guarded operations that choose the
// transaction builder by the adapter in use and, on the HID adapter, by the
// PEC mode, and report only Successful or Failed.
#include "link/OperationGuard.h"
#include "base/Pause.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
// Addresses and command codes reach the builders cut to 16 bits.
constexpr std::uint16_t cut(std::uint32_t v) { return static_cast<std::uint16_t>(v); }
}  // namespace

Status Server::get_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                        std::uint32_t& val) {
    const std::uint16_t a = cut(uAddress);
    const std::uint16_t s = cut(uSlaveAddr);
    return guarded(TestedHandle::Read, [&] {
        if (!m_bUsbHID) return buildRead(protocol, a, s, val);
        // buildReadHID or buildReadHIDwithPEC, as the PEC mode says.
        return readRegisterHID(protocol, a, s, val, 0, pecOn());
    });
}

Status Server::put_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                        std::uint32_t newVal, bool bGroup, std::int32_t iDelay) {
    const std::uint16_t a = cut(uAddress);
    const std::uint16_t s = cut(uSlaveAddr);
    return guarded(TestedHandle::Write, [&] {
        // buildWrite, or buildWriteHID / buildWriteHIDwithPEC as the PEC mode says.
        const Status result = m_bUsbHID ? writeRegisterHID(protocol, a, s, newVal, bGroup, pecOn())
                                        : buildWrite(protocol, a, s, newVal, bGroup);
        // The device's settling time after a write that ended with a STOP, taken
        // under the lock so that no other operation reaches the bus meanwhile.
        // A negative delay pauses not at all.
        if (!bGroup) pauseMilliseconds(iDelay);
        return result;
    });
}

Status Server::put_ControlByte(std::uint32_t uSlaveAddr) {
    const std::uint16_t s = cut(uSlaveAddr);
    return guarded(TestedHandle::Write, [&] {
        // A START and the one byte, never with PEC and never with a STOP.
        return m_bUsbHID ? writeRegisterHID(SendControlByte, 0, s, 0, false, false)
                         : buildWrite(SendControlByte, 0, s, 0, false);
    });
}

// The `pec` argument has no effect: the PEC variant follows the PEC mode, as
// for every other operation.
Status Server::get_Block(bool /*pec*/, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                         std::int32_t& iBytes, std::span<std::uint8_t> data) {
    const std::uint16_t a = cut(uAddress);
    const std::uint16_t s = cut(uSlaveAddr);
    return guarded(TestedHandle::Read, [&] {
        if (!m_bUsbHID) return buildReadBlock(a, s, iBytes, data);
        // buildReadBlockHID or buildReadBlockHIDwithPEC, as the PEC mode says.
        return readBlockHID(a, s, iBytes, data, pecOn());
    });
}

Status Server::put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                         std::span<const std::uint8_t> data, bool Group) {
    const std::uint16_t a = cut(uAddress);
    const std::uint16_t s = cut(uSlaveAddr);
    return guarded(TestedHandle::Write, [&] {
        if (iBytes < 0) return Failed;  // no block has a negative length
        std::int32_t count = iBytes;    // the caller's count is never changed
        if (!m_bUsbHID) return buildWriteBlock(a, s, count, data, Group);
        // buildWriteBlockHID or buildWriteBlockHIDwithPEC, as the PEC mode says.
        return writeBlockHID(a, s, count, data, Group, pecOn());
    });
}

}  // namespace Korvane::Ravlon::internal
