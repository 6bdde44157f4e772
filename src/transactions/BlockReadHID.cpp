// SMBus block reads over the HID adapter: the caller says how many data bytes
// to read; the device's count byte is read and not used. Block reads are
// always exchanged at once in a frame of their own, also in bundle mode.
#include <array>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

// START, address, command code, repeated START with the read address, and the
// device's count byte (acknowledged).
constexpr const PairList& kBlockReadStart = kKindPairs[ReadWriteBlock].read;

Status Transactions::buildReadBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                       std::int32_t& count, std::span<std::uint8_t> data) {
    return readBlockHID(command, slaveAddr, count, data, false);
}

Status Transactions::buildReadBlockHIDwithPEC(std::uint16_t command, std::uint16_t slaveAddr,
                                              std::int32_t& count, std::span<std::uint8_t> data) {
    return readBlockHID(command, slaveAddr, count, data, true);
}

Status Transactions::readBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                  std::int32_t count, std::span<std::uint8_t> data, bool withPec) {
    if (!link_.readOpen()) return NoUSB;
    // A block that does not fit the frame or the caller's array is refused
    // before anything is sent.
    if (!blockFits(count, kBlockReadStart, withPec, data.size())) return Failed;
    const auto bytes = static_cast<std::size_t>(count);
    const std::size_t head = kBlockReadStart.count;

    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    emitPairs(frame, 1, kBlockReadStart.view(), PairArgs::of(slaveAddr, command));
    for (std::size_t k = head + 1; k <= head + bytes; ++k) frame.setPair(k, control::kReadAck, 0);
    frame.setControl(head + bytes, control::kReadLast);
    const std::size_t pairs =
        applyPec(frame, 1, head + bytes, withPec ? PecRule::Read : PecRule::None);
    frame.setPairCount(pairs);

    const Status s = link_.exchange(request, answer);
    // The bytes are copied whatever the status; callers use them only on success.
    const Frame reply(answer);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = reply.data(head + 1 + i);
    if (!withPec) return s;
    // The block read's rule keeps the code without comparing it, so a
    // corrupted block still reports the exchange's status.
    const auto expected = [&] {
        return pec(std::span<const std::uint8_t>(answer).subspan(Frame::dataIndex(1)),
                   static_cast<std::uint32_t>(pairs - 1));
    };
    const Status checked =
        settleReadPec(kKindPairs[ReadWriteBlock].readPec, reply.data(pairs), expected);
    return s == Successful ? checked : s;
}

}  // namespace Korvane::Ravlon::internal
