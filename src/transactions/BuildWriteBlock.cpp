// Block writes over the legacy adapter: the command code and count byte in
// one frame, then one frame per data byte, the last one carrying the STOP
// unless the group flag keeps the bus.
#include <array>

#include "transactions/LegacySequence.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildWriteBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                               std::int32_t iBytes, std::span<const std::uint8_t> data,
                               bool bGroup) {
    // The legacy adapter answers through the read pipe, so writes need it too.
    if (!link_.readOpen()) return link_.record(NoUSB);
    // Refused before anything is sent: a negative length, more bytes than the
    // caller's array holds, or more than the count byte can announce (the
    // device would be told a different length than it receives).
    if (iBytes < 0 || iBytes > legacy::kMaxBlockBytes ||
        static_cast<std::size_t>(iBytes) > data.size()) {
        return link_.record(Failed);
    }

    std::array<std::uint8_t, legacy::kRegisterArraySize> request{};
    std::array<std::uint8_t, legacy::kRegisterArraySize> answer{};
    legacy::Sequence seq(link_, request, answer, bGroup);
    const auto byteArgs = [&](std::uint32_t value) {
        return PairArgs::of(uSlaveAddr, uAddress, value);
    };
    const auto count = static_cast<std::size_t>(iBytes);
    // A block of zero bytes ends after its count byte.
    if (count == 0) return seq.send(legacy::kBlockWriteEmpty, byteArgs(0), bGroup);

    if (seq.send(legacy::kBlockWriteOpen, byteArgs(count)) != Successful) return link_.status();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (seq.send(legacy::kBlockWriteByte, byteArgs(data[i])) != Successful) return link_.status();
    }
    return seq.send(legacy::kBlockWriteLast, byteArgs(data[count - 1]), bGroup);
}

}  // namespace Korvane::Ravlon::internal
