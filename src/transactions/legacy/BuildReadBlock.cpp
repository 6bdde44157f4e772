// Block reads over the legacy adapter: the device's count byte decides how
// many one-byte frames follow, and the last byte read carries the STOP.
#include "transactions/Transactions.h"
#include "transactions/legacy/Sequence.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildReadBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                    std::int32_t& byteCount, std::span<std::uint8_t> data) {
    if (!link_.readOpen()) return NoUSB;

    legacy::Sequence seq(link_);
    const PairArgs args = PairArgs::of(slaveAddr, command);
    // Each frame's status; the first that fails ends the read.
    const auto send = [&](const legacy::FrameTemplate& frame) { return seq.send(frame, args); };
    if (const Status s = send(legacy::kBlockReadOpen); s != Successful) return s;
    if (const Status s = send(legacy::kBlockReadByte); s != Successful) return s;
    const std::size_t n = seq.answerData(1);
    byteCount = static_cast<std::int32_t>(n);

    // The first byte the caller's array cannot hold ends the read: it is read
    // with NACK and STOP, so that the bus is released, and dropped.
    const auto overflow = [&] {
        (void)send(legacy::kBlockReadLast);
        return Failed;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (i >= data.size()) return overflow();
        if (const Status s = send(legacy::kBlockReadByte); s != Successful) return s;
        data[i] = seq.answerData(1);
    }
    // A count of 0 still reads one byte to end the transaction; it lands in
    // data[0] when the array has room, and is dropped otherwise since no
    // block byte depends on it.
    const std::size_t last = n == 0 ? 0 : n - 1;
    if (n > 0 && last >= data.size()) return overflow();
    if (const Status s = send(legacy::kBlockReadLast); s != Successful) return s;
    if (last < data.size()) data[last] = seq.answerData(1);
    return Successful;
}

}  // namespace Korvane::Ravlon::internal
