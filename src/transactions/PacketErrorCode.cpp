// The exported packet error code, over the transactions' CRC table.
#include "ravlon/PacketErrorCode.h"

#include "transactions/Crc8Table.h"

namespace Korvane::Ravlon {

std::uint8_t smbusPec(std::span<const std::uint8_t> bytes, std::uint8_t crc) noexcept {
    for (const std::uint8_t b : bytes) crc = crc8_table[crc ^ b];
    return crc;
}

}  // namespace Korvane::Ravlon
