// The batch layer: bundle mode over one server object's link.
//
// It owns the Batch (the frame being filled and the queue of reads waiting
// for their values) and decides where a builder's pairs go: into a frame of
// their own, sent at once, or behind the batch, flushed first when they would
// not fit. A transaction whose answer is needed at once travels alone, after
// what is batched. The builders hand it a function that lays their pairs at a
// given byte; they never reach into the batch.
//
// Flushes run under the batch-flush lock (taken after the operation lock
// when both are held). Every call returns its status; none is kept here. A
// batch holds the adapter's lock from its first queued pair until it is sent
// or dropped, so no other process reaches the adapter between the two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "bundle/Batch.h"
#include "bundle/BatchRoom.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {
class RavlonTestAccess;
}

namespace Korvane::Ravlon::internal {

class BundleMode {
public:
    explicit BundleMode(Link& link) noexcept : link_(link) {}

    BundleMode(const BundleMode&) = delete;
    BundleMode& operator=(const BundleMode&) = delete;

    // --- The public bundle-mode operations, as Ravlon documents them -----------
    bool setBundle(bool enable);
    bool setBundle(bool enable, Status& lastStatus);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                   Status& lastStatus);
    bool active() const noexcept { return batch_.active(); }
    // Sends the batch; the values of its reads are kept for the next extraction.
    [[nodiscard]] Status flush();
    // Sends the batch and delivers every queued value into data from nextIndex on.
    [[nodiscard]] Status flushInto(std::span<std::uint32_t> data, std::int32_t& nextIndex);
    void pushPlaceholder();
    void clearQueues();

    // --- For the builders --------------------------------------------------------
    // Puts a write of `pairs` pairs into the frame: at once as a frame of its
    // own, or in bundle mode behind the batch (flushed first when the batch
    // stands beyond `lastStart`). lay(frame, start) writes the pairs from byte
    // `start` on. Bundle when appended (the flush's status when the batch had
    // to go first), the exchange's when sent at once, Failed when the pairs
    // cannot fit a frame.
    template <class Lay>
    Status placeWrite(std::size_t pairs, std::int32_t lastStart, Lay&& lay);

    // Queues one batched read of `pairs` pairs whose value (`bytes` bytes of
    // kind `kind`) comes back in the data slots from pair `resultPair` on.
    // The caller has checked that bundle mode is on over the HID adapter.
    // Bundle when queued, the flush's status when the batch had to go first.
    template <class Lay>
    Status queueRead(std::size_t pairs, std::int32_t lastStart, std::uint8_t resultPair,
                     BusProtocol kind, std::uint8_t bytes, std::span<std::uint32_t> data,
                     std::int32_t& nextIndex, Lay&& lay);

    // Exchanges one transaction on its own in the frame, after what is
    // batched; lay(frame) writes its pairs and header. In bundle mode the
    // frame is left empty afterwards. The exchange's status.
    template <class Lay>
    Status exchangeAlone(std::span<std::uint8_t> answer, Lay&& lay);

    // In bundle mode, sends the batch before a transaction that travels
    // alone. The flush's status is dropped: the caller is handed the
    // transaction's own.
    void sendFirst() {
        if (batch_.active()) (void)flush();
    }

    // Leaves bundle mode with the batch and the queues empty; false when
    // batched pairs or reads without their value were dropped.
    bool drop() noexcept {
        link_.releaseBatchHold();
        return batch_.drop();
    }

private:
    friend class Korvane::Ravlon::RavlonTestAccess;

    // placeWrite's end: the pairs laid from byte `at` on join the batch
    // (`status` returned) or are sent (the exchange's status).
    Status endWrite(std::size_t pairs, std::size_t at, Status status);

    // Delivers the queued entries already settled without sending anything;
    // Failed when a slot fell outside `data`.
    Status deliverSettled(std::span<std::uint32_t> data, std::int32_t& nextIndex) {
        return batch_.deliver(nullptr, data, nextIndex) ? Successful : Failed;
    }

    Link& link_;
    Batch batch_;
};

// Small enough to be inlined into each builder, with its lay(): what comes
// after the pairs are laid (appending or sending) is out of line.
template <class Lay>
Status BundleMode::placeWrite(std::size_t pairs, std::int32_t lastStart, Lay&& lay) {
    Status status = batch_.active() ? Bundle : Successful;
    if (batch_.mustFlushBefore(lastStart)) status = flush();
    const std::int32_t start = batch_.startByte();
    if (!pairsFit(start, pairs)) return Failed;
    const auto at = static_cast<std::size_t>(start);
    lay(Frame(batch_.frame()), at);
    return endWrite(pairs, at, status);
}

template <class Lay>
Status BundleMode::queueRead(std::size_t pairs, std::int32_t lastStart, std::uint8_t resultPair,
                             BusProtocol kind, std::uint8_t bytes, std::span<std::uint32_t> data,
                             std::int32_t& nextIndex, Lay&& lay) {
    Status status = Bundle;
    if (batch_.mustFlushBefore(lastStart)) status = flushInto(data, nextIndex);
    const std::int32_t start = batch_.nextByte();
    RAVLON_DEBUG_ASSERT(pairsFit(start, pairs));
    if (!pairsFit(start, pairs)) return Failed;
    if (!batch_.makeRoomForRead()) return Failed;

    const auto at = static_cast<std::size_t>(start);
    lay(Frame(batch_.frame()), at);
    batch_.appended(pairs, at);
    link_.holdForBatch();
    batch_.queue({static_cast<std::int32_t>(Frame::dataIndex(resultPair, at)), kind, bytes});
    return status;
}

template <class Lay>
Status BundleMode::exchangeAlone(std::span<std::uint8_t> answer, Lay&& lay) {
    sendFirst();
    lay(Frame(batch_.frame()));
    const Status s = link_.exchange(batch_.frame(), answer);
    batch_.afterTravellingAlone();
    return s;
}

}  // namespace Korvane::Ravlon::internal
