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
// Every path leaves the bus released unless a group call asked to keep it:
// when the plain call announces 0 bytes, or more than the caller's array
// holds, one byte is read without acknowledge and with STOP, and dropped; a
// failed exchange is followed by the same read, since the adapter may have
// run the frame and still hold the bus with the device sending. The caller's
// array and byteCount are written only when every exchange succeeded.
#include <algorithm>
#include <array>

#include "base/Frame.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairTemplate.h"
#include "transactions/KindPairs.h"

namespace Korvane::Ravlon::internal {

namespace {

using namespace pair_templates;

// The block write's head (the write byte count M travels as D0); the last
// pair reads the device's count N.
constexpr const PairList& kWriteHead = kKindPairs[ReadWriteBlock].write;
constexpr PairTemplate kReadStart[] = {readAddr, ack};
constexpr std::int32_t kLargestWrite =
    static_cast<std::int32_t>(kHidMaxPairs - kWriteHead.count - std::size(kReadStart));

// Fills a frame with `n` read pairs; the last one ends the transaction when
// `last` is set.
void fillReads(Frame frame, std::size_t n, bool endsTransaction) {
    frame.setPairCount(n);
    for (std::size_t k = 1; k <= n; ++k) frame.setPair(k, control::kReadAck, 0);
    if (endsTransaction && n > 0) frame.setControl(n, control::kReadLast);
}

}  // namespace

Status Transactions::buildWriteBlockReadBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                           std::int32_t& byteCount, std::span<std::uint8_t> data,
                                           bool group) {
    return processCallHID(command, slaveAddr, byteCount, data, group, false);
}

Status Transactions::buildWriteBlockReadBlockHIDwithPEC(std::uint16_t command,
                                                  std::uint16_t slaveAddr, std::int32_t& byteCount,
                                                  std::span<std::uint8_t> data, bool group) {
    return processCallHID(command, slaveAddr, byteCount, data, group, true);
}

Status Transactions::processCallHID(std::uint16_t command, std::uint16_t slaveAddr,
                              std::int32_t& byteCount, std::span<std::uint8_t> data, bool group,
                              bool withPec) {
    if (!link_.readOpen()) return NoUSB;
    if (byteCount < 0 || byteCount > kLargestWrite || static_cast<std::size_t>(byteCount) > data.size()) {
        return link_.record(Failed);
    }
    link_.record(Successful);
    // The answer is needed before the call returns: it travels alone.
    bundle_.sendFirst();

    const bool holdBus = group && !withPec;
    const auto written = static_cast<std::size_t>(byteCount);
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    const Frame reply(answer);
    const auto exchange = [&] {
        link_.exchangeRecorded(request, answer);
        if (link_.status() != Successful && !holdBus) link_.endHeldTransaction();
        return link_.status();
    };

    // 1. Write part and count byte.
    const PairArgs args = PairArgs::of(slaveAddr, command, static_cast<std::uint32_t>(written));
    std::size_t pairs = emitPairs(frame, 1, kWriteHead.view(), args);
    for (std::size_t i = 0; i < written; ++i) frame.setPair(++pairs, control::kWrite, data[i]);
    pairs += emitPairs(frame, Frame::endIndex(pairs), kReadStart, args);
    frame.setPairCount(pairs);
    if (exchange() != Successful) return link_.status();
    const std::size_t announced = reply.data(pairs);

    // 2. The data bytes and the PEC byte, collected first so that the caller's
    // array is written only after the last exchange succeeded.
    const std::size_t toRead = announced + (withPec ? 1 : 0);
    if (toRead > data.size() || toRead == 0) {
        if (holdBus && toRead == 0) {
            byteCount = 0;
            return link_.status();
        }
        // Release the bus: one byte read without acknowledge, then STOP.
        fillReads(frame, 1, true);
        if (exchange() != Successful) return link_.status();
        if (toRead != 0) return link_.record(Failed);  // the answer does not fit the caller's array
        byteCount = 0;
        return link_.status();
    }
    std::array<std::uint8_t, 256> received{};
    for (std::size_t done = 0; done < toRead;) {
        const std::size_t chunk = std::min(toRead - done, kHidMaxPairs);
        fillReads(frame, chunk, done + chunk == toRead && !holdBus);
        if (exchange() != Successful) return link_.status();
        for (std::size_t k = 1; k <= chunk; ++k) received[done++] = reply.data(k);
    }
    std::copy_n(received.begin(), toRead, data.begin());
    byteCount = static_cast<std::int32_t>(announced);
    return link_.status();
}

}  // namespace Korvane::Ravlon::internal
