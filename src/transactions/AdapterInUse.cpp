// The builders of the adapter in use: the HID adapter's register and block
// builders (with or without PEC) or the legacy adapter's.
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

// Routes each register or block call by asking link_.hid() at the time of the call, and returns
// the chosen builder's status unchanged. Register calls take the PEC choice from their caller,
// while block calls ask pecOn(). The legacy builders receive no PEC argument, so withPec has no
// effect on that path.
Status Transactions::readRegister(BusProtocol protocol, std::uint16_t command,
                                  std::uint16_t slaveAddr, std::uint32_t& value, bool withPec) {
    return link_.hid() ? readRegisterHID(protocol, command, slaveAddr, value, 0, withPec)
                       : buildRead(protocol, command, slaveAddr, value);
}

Status Transactions::writeRegister(BusProtocol protocol, std::uint16_t command,
                                   std::uint16_t slaveAddr, std::uint32_t value, bool group,
                                   bool withPec) {
    return link_.hid() ? writeRegisterHID(protocol, command, slaveAddr, value, group, withPec)
                       : buildWrite(protocol, command, slaveAddr, value, group);
}

// readBlockHID takes count by value, so over HID the caller's count stays as it was, whatever
// count byte the device sends.
Status Transactions::readBlock(std::uint16_t command, std::uint16_t slaveAddr, std::int32_t& count,
                               std::span<std::uint8_t> data) {
    return link_.hid() ? readBlockHID(command, slaveAddr, count, data, pecOn())
                       : buildReadBlock(command, slaveAddr, count, data);
}

Status Transactions::writeBlock(std::uint16_t command, std::uint16_t slaveAddr, std::int32_t count,
                                std::span<const std::uint8_t> data, bool group) {
    return link_.hid() ? writeBlockHID(command, slaveAddr, count, data, group, pecOn())
                       : buildWriteBlock(command, slaveAddr, count, data, group);
}

}  // namespace Korvane::Ravlon::internal
