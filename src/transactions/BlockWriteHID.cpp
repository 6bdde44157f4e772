// SMBus block writes over the HID adapter: count byte and data bytes, with a
// PEC byte in the PEC variant. In bundle mode they join the batch like the
// register writes.
#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairTemplate.h"

namespace Korvane::Ravlon::internal {

namespace {

// START and address, command code, and the block's byte count (as D0).
constexpr PairTemplate kBlockWriteHead[] = {
    {control::kStartWrite, Slot::SA},
    {control::kWrite, Slot::C},
    {control::kWrite, Slot::D0},
};
constexpr std::size_t kHeadPairs = std::size(kBlockWriteHead);

// The largest block that fits a frame: 28 bytes, or 27 with PEC.
constexpr std::int32_t largestBlock(bool withPec) {
    return static_cast<std::int32_t>(kHidMaxPairs - kHeadPairs) - (withPec ? 1 : 0);
}

}  // namespace

Status Transactions::buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                  const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                                  bool bGroup) {
    return writeBlockHID(uAddress, uSlaveAddr, iBytes, data, bGroup, false);
}

Status Transactions::buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                         const std::int32_t& iBytes,
                                         std::span<const std::uint8_t> data, bool bGroup) {
    return writeBlockHID(uAddress, uSlaveAddr, iBytes, data, bGroup, true);
}

Status Transactions::writeBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                             std::int32_t iBytes, std::span<const std::uint8_t> data,
                             bool bGroup, bool withPec) {
    if (!link_.readOpen()) return NoUSB;
    // A block that does not fit the frame or the caller's array is refused
    // before anything is written or sent.
    if (iBytes < 0 || iBytes > largestBlock(withPec) ||
        static_cast<std::size_t>(iBytes) > data.size()) {
        return link_.record(Failed);
    }
    link_.record(bundle_.active() ? Bundle : Successful);
    const auto bytes = static_cast<std::size_t>(iBytes);
    const std::size_t pairs = kHeadPairs + bytes + (withPec ? 1 : 0);
    const auto threshold = static_cast<std::int32_t>(kHidFrameSize - 2 * pairs);

    return bundle_.placeWrite(pairs, threshold, [&](Frame frame, std::size_t start) {
        emitPairs(frame, start, kBlockWriteHead,
                  PairArgs::of(uSlaveAddr, uAddress, static_cast<std::uint32_t>(bytes)));
        for (std::size_t i = 0; i < bytes; ++i) {
            frame.setPair(kHeadPairs + 1 + i, control::kWrite, data[i], start);
        }
        if (withPec) {
            // Over SA, C, the count and the data bytes of this transaction,
            // wherever it starts in the buffer.
            const auto covered = static_cast<std::uint32_t>(pairs - 1);
            frame.setPair(pairs, control::kWrite,
                          pec(std::span<const std::uint8_t>(frame.bytes())
                                  .subspan(Frame::dataIndex(1, start)),
                              covered),
                          start);
        }
        if (!bGroup) {
            frame.setControl(pairs,
                             static_cast<std::uint8_t>(frame.control(pairs, start) | control::kStop),
                             start);
        }
    });
}

}  // namespace Korvane::Ravlon::internal
