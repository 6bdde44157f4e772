// Register reads over the HID adapter: one read transaction in a frame of its
// own, assembled into a value from the answer's data slots.
#include <array>
#include <ostream>

#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/ReadTemplates.h"

namespace Korvane::Ravlon::internal {

Status Transactions::buildReadHID(BusProtocol protocol, std::uint16_t uAddress,
                            std::uint16_t uSlaveAddr, std::uint32_t& uData, std::uint16_t wData) {
    return readRegisterHID(protocol, uAddress, uSlaveAddr, uData, wData, false);
}

Status Transactions::buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                   std::uint16_t uSlaveAddr, std::uint32_t& uData,
                                   std::uint16_t wData) {
    return readRegisterHID(protocol, uAddress, uSlaveAddr, uData, wData, true);
}

// fetchPec: the plain kinds read the device's PEC as one more byte and keep it
// in rxPec without comparing it; every other row behaves as without the flag.
Status Transactions::readRegisterHID(BusProtocol protocol, std::uint16_t uAddress,
                               std::uint16_t uSlaveAddr, std::uint32_t& uData,
                               std::uint16_t wData, bool fetchPec) {
    if (!link_.readOpen()) return NoUSB;
    link_.record(Successful);

    // Block reads have builders of their own.
    RAVLON_DEBUG_ASSERT(protocol != ReadWriteBlock);
    const ReadTemplate* row = readTemplate(protocol);
    if (row == nullptr) return link_.record(Failed);

    const bool storesPec = fetchPec && row->pec == ReadPec::Optional;
    const PairList& pairs = storesPec ? row->pecPairs : row->pairs;
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    frame.setPairCount(
        emitPairs(frame, 1, pairs.view(), PairArgs::of(uSlaveAddr, uAddress, 0, wData)));

    link_.exchangeRecorded(request, answer);
    if (link_.status() != Successful) return link_.status();

    const Frame reply(answer);
    if (row->pec == ReadPec::Verified) {
        // The answer's data slots carry the written bytes as they went out, so
        // the code covers address, command and data just as the device's did.
        const std::uint32_t covered = pairs.count - 1u;
        const std::span<const std::uint8_t> slots =
            std::span<const std::uint8_t>(answer).subspan(Frame::dataIndex(1));
        if (pec(slots, covered) != reply.data(pairs.count)) {
            consoleStream() << row->badPecMessage << std::endl;
            return BadPEC;
        }
    }
    uData = assembleValue(answer, Frame::dataIndex(row->firstResultPair), row->resultBytes);
    if (storesPec) keepRxPec(reply.data(pairs.count));
    return link_.status();
}

}  // namespace Korvane::Ravlon::internal
