// Register reads over the HID adapter: one read transaction in a frame of its
// own, assembled into a value from the answer's data slots.
#include <array>
#include <ostream>

#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildReadHID(BusProtocol protocol, std::uint16_t command,
                                  std::uint16_t slaveAddr, std::uint32_t& value,
                                  std::uint16_t page) {
    return readRegisterHID(protocol, command, slaveAddr, value, page, false);
}

Status Transactions::buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t command,
                                         std::uint16_t slaveAddr, std::uint32_t& value,
                                         std::uint16_t page) {
    return readRegisterHID(protocol, command, slaveAddr, value, page, true);
}

// fetchPec: the plain kinds read the device's PEC as one more byte and keep it
// in rxPec without comparing it; every other kind behaves as without the flag.
Status Transactions::readRegisterHID(BusProtocol protocol, std::uint16_t command,
                                     std::uint16_t slaveAddr, std::uint32_t& value,
                                     std::uint16_t page, bool fetchPec) {
    if (!link_.readOpen()) return NoUSB;

    // Block reads have builders of their own.
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const KindPairs* found = kindPairs(protocol);
    if (found == nullptr || !found->reads) return Failed;
    const KindPairs& row = *found;

    const PecRule rule = pecRuleOf(row, fetchPec, PecRule::Read);
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    const auto pecOf = [this](std::span<const std::uint8_t> d, std::uint32_t n) {
        return pec(d, n);
    };
    const std::size_t pairs =
        layPairs(frame, 1, row.read, PairArgs::of(slaveAddr, command, 0, page), rule, pecOf);
    frame.setPairCount(pairs);

    const Status s = link_.exchange(request, answer);
    if (s != Successful) return s;

    if (rule != PecRule::None) {
        // The answer's data slots carry the written bytes as they went out, so
        // a compared code covers address, command and data just as the
        // device's did.
        const auto expected = [&] {
            const std::span<const std::uint8_t> slots =
                std::span<const std::uint8_t>(answer).subspan(Frame::dataIndex(1));
            return pec(slots, static_cast<std::uint32_t>(pairs - 1));
        };
        if (settleReadPec(row.readPec, Frame(answer).data(pairs), expected) != Successful) {
            consoleStream() << row.badPecMessage << std::endl;
            return BadPEC;
        }
    }
    value = assembleValue(answer, Frame::dataIndex(row.firstResultPair), row.resultBytes);
    return s;
}

}  // namespace Korvane::Ravlon::internal
