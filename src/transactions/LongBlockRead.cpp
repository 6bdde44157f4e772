// SMBus block reads of any length the count byte can announce (SMBus 3: up
// to 255 bytes), over either adapter. The device's count byte decides how
// many bytes follow, so the transaction is a stream of frames: the first ends
// with the count byte read and acknowledged, the bus held; the data bytes (and
// the PEC byte) follow in as many frames as they need, the last one read
// without acknowledge and followed by STOP.
#include <algorithm>
#include <array>

#include "link/OperationGuard.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"
#include "transactions/Crc8Table.h"
#include "transactions/PairStream.h"

namespace Korvane::Ravlon::internal {

namespace {
// The bytes the PEC covers before the data: address, command, read address, count.
constexpr std::size_t kCoveredHead = 4;
}  // namespace

Status Server::get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                             std::int32_t& iBytes, std::span<std::uint8_t> data) {
    const auto a = static_cast<std::uint16_t>(uAddress);
    const auto s = static_cast<std::uint16_t>(uSlaveAddr);
    return guarded(TestedHandle::Read, [&] { return readLongBlock(a, s, iBytes, data); });
}

Status Server::readLongBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                             std::int32_t& iBytes, std::span<std::uint8_t> data) {
    if (!isOpen(m_hUSBRead)) return m_status = NoUSB;
    const bool withPec = pecOn();

    // Everything the PEC covers, in bus order, then the PEC byte itself.
    std::array<std::uint8_t, kCoveredHead + 255 + 1> bytes{};
    bytes[0] = static_cast<std::uint8_t>(uSlaveAddr);
    bytes[1] = static_cast<std::uint8_t>(uAddress);
    bytes[2] = static_cast<std::uint8_t>(uSlaveAddr | 1u);
    PairStream stream(*this);
    stream.add(control::kStartWrite, bytes[0]);
    stream.add(control::kWrite, bytes[1]);
    stream.add(control::kStartWrite, bytes[2]);
    stream.add(control::kReadAck, 0, &bytes[3]);
    if (stream.finish() != Successful) return m_status;

    const std::size_t count = bytes[3];
    const std::size_t toRead = count + (withPec ? 1 : 0);
    if (count > data.size() || toRead == 0) {
        // Nothing past the caller's array is read, and an empty block without
        // PEC still needs its read without acknowledge to end: one byte read
        // and dropped, then STOP.
        if (stream.add(control::kReadLast, 0) != Successful || stream.finish() != Successful) {
            return m_status;
        }
        if (count > data.size()) return m_status = Failed;
        iBytes = 0;
        return m_status;
    }
    stream.addReads(std::span(bytes).subspan(kCoveredHead, toRead), control::kReadLast);
    if (stream.finish() != Successful) return m_status;

    if (withPec) {
        rxPec = bytes[kCoveredHead + count];
        std::uint8_t expected = crc8(bytes.data(), kCoveredHead + count);
        if (pecOption == 2) expected = static_cast<std::uint8_t>(~expected);  // complemented mode
        if (rxPec != expected) return m_status = BadPEC;
    }
    std::copy_n(bytes.begin() + kCoveredHead, count, data.begin());
    iBytes = static_cast<std::int32_t>(count);
    return m_status = Successful;
}

}  // namespace Korvane::Ravlon::internal
