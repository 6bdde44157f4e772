// The register and block operations: guarded operations that choose the
// transaction builder by the adapter in use and, on the HID adapter, by the
// PEC mode, and report only Successful or Failed.
#include <algorithm>

#include "base/Pause.h"
#include "operations/OperationGuard.h"
#include "operations/Operations.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

Status Operations::get_Data(BusProtocol protocol, std::uint32_t command, std::uint32_t slaveAddr,
                            std::uint32_t& value) {
    return guarded(TestedHandle::Read, [&] {
        // buildRead, or buildReadHID / buildReadHIDwithPEC as the PEC mode says.
        return transactions_.readRegister(protocol, cut(command), cut(slaveAddr), value,
                                          transactions_.pecOn());
    });
}

Status Operations::put_Data(BusProtocol protocol, std::uint32_t command, std::uint32_t slaveAddr,
                            std::uint32_t value, bool group, std::int32_t delayMs) {
    return guarded(TestedHandle::Write, [&] {
        // buildWrite, or buildWriteHID / buildWriteHIDwithPEC as the PEC mode says.
        const Status result = transactions_.writeRegister(protocol, cut(command), cut(slaveAddr),
                                                          value, group, transactions_.pecOn());
        // The device's settling time after a write that ended with a STOP, taken
        // under the lock so that no other operation reaches the bus meanwhile.
        // A negative delay pauses not at all.
        if (!group) pauseMilliseconds(delayMs);
        return result;
    });
}

Status Operations::put_ControlByte(std::uint32_t slaveAddr) {
    return guarded(TestedHandle::Write, [&] {
        // A START and the one byte, never with PEC and never with a STOP.
        return transactions_.writeRegister(SendControlByte, 0, cut(slaveAddr), 0, false, false);
    });
}

Status Operations::get_Block(std::uint32_t command, std::uint32_t slaveAddr, std::int32_t& count,
                             std::span<std::uint8_t> data) {
    return guarded(TestedHandle::Read, [&] {
        return transactions_.readBlock(cut(command), cut(slaveAddr), count, data);
    });
}

Status Operations::put_Block(std::uint32_t command, std::uint32_t slaveAddr, std::int32_t count,
                             std::span<const std::uint8_t> data, bool group) {
    return guarded(TestedHandle::Write, [&] {
        if (count < 0) return Failed;  // no block has a negative length
        return transactions_.writeBlock(cut(command), cut(slaveAddr), count, data, group);
    });
}

Status Operations::get_LongBlock(std::uint32_t command, std::uint32_t slaveAddr,
                                 std::int32_t& count, std::span<std::uint8_t> data) {
    return guarded(TestedHandle::Read, [&] {
        return transactions_.readLongBlock(cut(command), cut(slaveAddr), count, data);
    });
}

Status Operations::transferMessages(std::span<const I2cMessage> messages) {
    const bool reads =
        std::any_of(messages.begin(), messages.end(), [](const I2cMessage& m) { return m.read; });
    return guarded(reads ? TestedHandle::Read : TestedHandle::Write,
                   [&] { return transactions_.transferI2c(messages); });
}

// The builder's own status when it is Successful or Bundle, so the caller can
// tell a queued read (Bundle) from one that flushed the batch into its array
// first (Successful); Failed otherwise, as the guard reports it.
template <class Build>
Status Operations::queuedRead(Build&& build) noexcept {
    Status built = Failed;
    const Status collapsed = guarded(TestedHandle::Read, [&] {
        built = build();
        return built;
    });
    return collapsed == Successful ? built : Failed;
}

Status Operations::get_DataBundle(BusProtocol protocol, std::uint16_t command,
                                  std::uint16_t slaveAddr, std::span<std::uint32_t> data,
                                  std::int32_t& nextIndex) {
    return queuedRead([&] {
        return transactions_.buildReadHID_Bundle(protocol, command, slaveAddr, data, nextIndex);
    });
}

Status Operations::get_BlockBundle(std::uint16_t command, std::uint32_t slaveAddr,
                                   std::int32_t count, std::span<std::uint32_t> data,
                                   std::int32_t& nextIndex) {
    return guarded(TestedHandle::Read, [&] {
        return transactions_.buildReadBlockHID_Bundle(command, cut(slaveAddr), count, data,
                                                      nextIndex);
    });
}

Status Operations::get_QueryBundle(std::uint8_t command, std::uint32_t slaveAddr,
                                   std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    return queuedRead([&] {
        return transactions_.buildQueryHID_Bundle(command, cut(slaveAddr), data, nextIndex);
    });
}

}  // namespace Korvane::Ravlon::internal
