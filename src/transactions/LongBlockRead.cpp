// SMBus block reads of any length the count byte can announce (SMBus 3: up
// to 255 bytes), over either adapter. The device's count byte decides how
// many bytes follow, so the transaction is a stream of frames: the first ends
// with the count byte read and acknowledged, the bus held; the data bytes (and
// the PEC byte) follow in as many frames as they need, the last one read
// without acknowledge and followed by STOP.
#include <algorithm>
#include <array>

#include "ravlon/Ravlon.h"
#include "transactions/Crc8Table.h"
#include "transactions/PairStream.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

namespace {
// The bytes the PEC covers before the data: address, command, read address, count.
constexpr std::size_t kCoveredHead = 4;
}  // namespace

Status Transactions::readLongBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                   std::int32_t& byteCount, std::span<std::uint8_t> data) {
    if (!link_.readOpen()) return NoUSB;
    const bool withPec = pecOn();

    // Everything the PEC covers, in bus order, then the PEC byte itself. Not
    // cleared: every byte read is written by the stream before it is used.
    std::array<std::uint8_t, kCoveredHead + 255 + 1> bytes;
    bytes[0] = static_cast<std::uint8_t>(slaveAddr);
    bytes[1] = static_cast<std::uint8_t>(command);
    bytes[2] = static_cast<std::uint8_t>(slaveAddr | 1u);
    PairStream stream(link_);
    stream.add(control::kStartWrite, bytes[0]);
    stream.add(control::kWrite, bytes[1]);
    stream.add(control::kStartWrite, bytes[2]);
    stream.add(control::kReadAck, 0, &bytes[3]);
    if (const Status s = stream.finish(); s != Successful) return s;

    const std::size_t count = bytes[3];
    const std::size_t toRead = count + (withPec ? 1 : 0);
    if (count > data.size() || toRead == 0) {
        // Nothing past the caller's array is read, and an empty block without
        // PEC still needs its read without acknowledge to end: one byte read
        // and dropped, then STOP.
        stream.add(control::kReadLast, 0);
        if (const Status s = stream.finish(); s != Successful) return s;
        if (count > data.size()) return Failed;
        byteCount = 0;
        return Successful;
    }
    stream.addReads(std::span(bytes).subspan(kCoveredHead, toRead), control::kReadLast);
    if (const Status s = stream.finish(); s != Successful) return s;

    if (withPec) {
        const Status checked = settleReadPec(kLongBlockReadPec, bytes[kCoveredHead + count], [&] {
            return pecOfCrc(crc8(bytes.data(), kCoveredHead + count));
        });
        if (checked != Successful) return checked;
    }
    std::copy_n(bytes.begin() + kCoveredHead, count, data.begin());
    byteCount = static_cast<std::int32_t>(count);
    return Successful;
}

}  // namespace Korvane::Ravlon::internal
