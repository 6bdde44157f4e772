// SMBus block reads over the HID adapter: the caller says how many data bytes
// to read; the device's count byte is read and not used. Block reads are
// always exchanged at once in a frame of their own, also in bundle mode.
#include <array>

#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairTemplate.h"
#include "transactions/ReadTemplates.h"

namespace Korvane::Ravlon::internal {

namespace {

// START, address, command code, repeated START with the read address, and the
// device's count byte (acknowledged).
constexpr PairTemplate kBlockReadStart[] = {pair_templates::addr, pair_templates::cmd, pair_templates::readAddr,
                                            pair_templates::ack};
constexpr std::size_t kStartPairs = std::size(kBlockReadStart);

// The largest block whose pairs (start, data bytes, optional PEC byte) fit a
// frame: 27 bytes, or 26 with PEC.
constexpr std::int32_t largestBlock(bool withPec) {
    return static_cast<std::int32_t>(kHidMaxPairs - kStartPairs) - (withPec ? 1 : 0);
}

}  // namespace

Status Transactions::buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                       std::int32_t& iBytes, std::span<std::uint8_t> data) {
    return readBlockHID(uAddress, uSlaveAddr, iBytes, data, false);
}

Status Transactions::buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                        std::int32_t& iBytes, std::span<std::uint8_t> data) {
    return readBlockHID(uAddress, uSlaveAddr, iBytes, data, true);
}

Status Transactions::readBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                            std::span<std::uint8_t> data, bool withPec) {
    if (!link_.readOpen()) return NoUSB;
    // A block that does not fit the frame or the caller's array is refused
    // before anything is sent.
    if (iBytes < 0 || iBytes > largestBlock(withPec) ||
        static_cast<std::size_t>(iBytes) > data.size()) {
        return link_.record(Failed);
    }
    link_.record(Successful);
    const auto bytes = static_cast<std::size_t>(iBytes);
    const std::size_t pairs = kStartPairs + bytes + (withPec ? 1 : 0);

    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    frame.setPairCount(pairs);
    emitPairs(frame, 1, kBlockReadStart, PairArgs::of(uSlaveAddr, uAddress));
    for (std::size_t k = kStartPairs + 1; k <= pairs; ++k) frame.setPair(k, control::kReadAck, 0);
    frame.setControl(pairs, control::kReadLast);

    const Status s = link_.exchangeRecorded(request, answer);
    // The bytes are copied whatever the status; callers use them only on success.
    const Frame reply(answer);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = reply.data(kStartPairs + 1 + i);
    if (withPec) keepRxPec(reply.data(pairs));
    return s;
}

}  // namespace Korvane::Ravlon::internal
