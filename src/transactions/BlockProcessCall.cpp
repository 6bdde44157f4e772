// The SMBus block write-block read process call over the HID adapter.
//
// The device announces the length of its answer in a count byte, so the call
// cannot be one frame. It runs as consecutive frames of one bus transaction;
// a frame that ends without STOP leaves the bus held and the next frame goes
// on where it stopped:
//
//   1. the write part and the start of the read part:
//        (8, SA) (0, C) (0, M) (0, data[0]) ... (0, data[M-1]) (8, SA|1) (9, 0)
//      The last pair reads the count byte N, acknowledged. M is at most 26, the
//      most that fits one frame beside the five pairs around it.
//   2. the N data bytes (and, with PEC, the PEC byte) as read pairs, in frames
//      of up to 31 pairs. Every byte is acknowledged except the transaction's
//      last, which is read without acknowledge and followed by STOP; in the
//      plain variant a group call leaves the last byte acknowledged and the bus
//      held for the next transaction, as a group write does. N is limited only
//      by the caller's array (N bytes, N + 1 with the PEC byte) and the count
//      byte (255).
//
// The frames run on a pair stream (PairStream.h), as the long block read's
// do. Every path leaves the bus released unless a group call asked to keep
// it: when the plain call announces 0 bytes, or more than the caller's array
// holds, one byte is read without acknowledge and with STOP, and dropped; a
// failed exchange is followed by the same read (the stream's rule), since the
// adapter may have run the frame and still hold the bus with the device
// sending. The caller's array and byteCount are written only when every
// exchange succeeded. With PEC the PEC byte lands in data[N] as received:
// the kind pairs table's rule for the process call ignores it.
#include <algorithm>
#include <array>

#include "ravlon/Ravlon.h"
#include "transactions/KindPairs.h"
#include "transactions/PairStream.h"
#include "transactions/PairTemplate.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

namespace {

using namespace pair_templates;

// The block write's head (the write byte count M travels as D0); the last
// pair reads the device's count N.
constexpr const PairList& kWriteHead = kKindPairs[ReadWriteBlock].write;
constexpr PairTemplate kReadStart[] = {readAddr, ack};
constexpr std::int32_t kLargestWrite =
    static_cast<std::int32_t>(kHidMaxPairs - kWriteHead.count - std::size(kReadStart));

}  // namespace

Status Transactions::buildWriteBlockReadBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                                 std::int32_t& byteCount,
                                                 std::span<std::uint8_t> data, bool group) {
    return processCallHID(command, slaveAddr, byteCount, data, group, false);
}

Status Transactions::buildWriteBlockReadBlockHIDwithPEC(std::uint16_t command,
                                                        std::uint16_t slaveAddr,
                                                        std::int32_t& byteCount,
                                                        std::span<std::uint8_t> data, bool group) {
    return processCallHID(command, slaveAddr, byteCount, data, group, true);
}

Status Transactions::processCallHID(std::uint16_t command, std::uint16_t slaveAddr,
                                    std::int32_t& byteCount, std::span<std::uint8_t> data,
                                    bool group, bool withPec) {
    static_assert(kProcessCallPec == ReadPec::Ignore, "the PEC byte is delivered as received");
    if (!link_.readOpen()) return NoUSB;
    if (byteCount < 0 || byteCount > kLargestWrite ||
        static_cast<std::size_t>(byteCount) > data.size()) {
        return Failed;
    }
    // The answer is needed before the call returns: it travels alone.
    bundle_.sendFirst();

    const bool holdBus = group && !withPec;
    const auto written = static_cast<std::size_t>(byteCount);
    PairStream stream(link_, holdBus);

    // 1. Write part and count byte, one frame.
    const PairArgs args = PairArgs::of(slaveAddr, command, static_cast<std::uint32_t>(written));
    for (const PairTemplate& p : kWriteHead.view()) stream.add(p.control, slotByte(p, args));
    for (std::size_t i = 0; i < written; ++i) stream.add(control::kWrite, data[i]);
    std::uint8_t announced = 0;
    stream.add(kReadStart[0].control, slotByte(kReadStart[0], args));
    stream.add(kReadStart[1].control, 0, &announced);
    if (const Status s = stream.finish(); s != Successful) return s;

    // 2. The data bytes and the PEC byte, collected first so that the caller's
    // array is written only after the last exchange succeeded.
    const std::size_t toRead = std::size_t{announced} + (withPec ? 1 : 0);
    if (toRead > data.size() || toRead == 0) {
        if (holdBus && toRead == 0) {
            byteCount = 0;
            return Successful;
        }
        // Release the bus: one byte read without acknowledge, then STOP.
        stream.add(control::kReadLast, 0);
        if (const Status s = stream.finish(); s != Successful) return s;
        if (toRead != 0) return Failed;  // the answer does not fit the caller's array
        byteCount = 0;
        return Successful;
    }
    std::array<std::uint8_t, 256> received;  // written by the stream before use
    stream.addReads(std::span(received).first(toRead),
                    holdBus ? control::kReadAck : control::kReadLast);
    if (const Status s = stream.finish(); s != Successful) return s;
    std::copy_n(received.begin(), toRead, data.begin());
    byteCount = static_cast<std::int32_t>(announced);
    return Successful;
}

}  // namespace Korvane::Ravlon::internal
