// The PMBus SMBALERT_MASK statusCommand (0x1B), write and read forms. Each is
// exchanged on its own, also in bundle mode: its result is needed before the
// call returns, so the batch is sent first.
#include <array>

#include "base/Frame.h"
#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/PairTemplate.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

namespace {

using namespace pair_templates;

// The status statusCommand whose mask is meant travels as C, the mask as D0; the
// write always ends with STOP.
constexpr PairTemplate kWriteMask[] = {
    addr, lit(pmbus::kSmbalertMask), cmd, {control::kWriteStop, Slot::D0}};

// A block write of one byte (the status statusCommand), a repeated START, the
// device's count byte and the mask byte.
constexpr PairTemplate kReadMask[] = {addr, lit(pmbus::kSmbalertMask), lit(1), cmd, readAddr, ack,
                                      last};
constexpr std::size_t kMaskPair = std::size(kReadMask);

// Lays the pairs in a frame of their own, sent after what is batched.
template <std::size_t N>
Status exchangeAlone(BundleMode& bundle, const PairTemplate (&pairs)[N], const PairArgs& args,
                     std::span<std::uint8_t> answer) {
    return bundle.exchangeAlone(
        answer, [&](Frame frame) { frame.setPairCount(emitPairs(frame, 1, pairs, args)); });
}

}  // namespace

Status Transactions::WRITE_SMBALERT_MASK(std::uint16_t slaveAddr, std::uint16_t statusCommand,
                                         const std::uint16_t& mask) {
    if (!link_.readOpen()) return NoUSB;
    std::array<std::uint8_t, kHidFrameSize> answer{};
    return exchangeAlone(bundle_, kWriteMask, PairArgs::of(slaveAddr, statusCommand, mask), answer);
}

Status Transactions::READ_SMBALERT_MASK(std::uint16_t slaveAddr, std::uint16_t statusCommand,
                                        std::uint16_t& mask) {
    if (!link_.readOpen()) return NoUSB;
    std::array<std::uint8_t, kHidFrameSize> answer{};
    const Status status =
        exchangeAlone(bundle_, kReadMask, PairArgs::of(slaveAddr, statusCommand), answer);
    // Written whatever the status; callers use it only on success.
    mask = Frame(answer).data(kMaskPair);
    return status;
}

}  // namespace Korvane::Ravlon::internal
