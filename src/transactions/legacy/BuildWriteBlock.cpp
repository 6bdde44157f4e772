// Block writes over the legacy adapter: the command code and count byte in
// one frame, then one frame per data byte, the last one carrying the STOP
// unless the group flag keeps the bus.
#include "transactions/Transactions.h"
#include "transactions/legacy/Sequence.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildWriteBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                     std::int32_t byteCount, std::span<const std::uint8_t> data,
                                     bool group) {
    // The legacy adapter answers through the read pipe, so writes need it too.
    if (!link_.readOpen()) return NoUSB;
    // Refused before anything is sent: a negative length, more bytes than the
    // caller's array holds, or more than the count byte can announce (the
    // device would be told a different length than it receives).
    if (byteCount < 0 || byteCount > legacy::kMaxBlockBytes ||
        static_cast<std::size_t>(byteCount) > data.size()) {
        return Failed;
    }

    legacy::Sequence seq(link_, group);
    const auto byteArgs = [&](std::uint32_t value) {
        return PairArgs::of(slaveAddr, command, value);
    };
    const auto count = static_cast<std::size_t>(byteCount);
    // A block of zero bytes ends after its count byte.
    if (count == 0) return seq.send(legacy::kBlockWriteEmpty, byteArgs(0), group);

    if (const Status s = seq.send(legacy::kBlockWriteOpen, byteArgs(count)); s != Successful) {
        return s;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (const Status s = seq.send(legacy::kBlockWriteByte, byteArgs(data[i]));
            s != Successful) {
            return s;
        }
    }
    return seq.send(legacy::kBlockWriteLast, byteArgs(data[count - 1]), group);
}

}  // namespace Korvane::Ravlon::internal
