// The batch: the 64-byte frame being filled, the queue of reads waiting for
// their values, and the rules of when a transaction joins it, waits for a
// flush or travels alone.
//
// Outside bundle mode the frame is the frame of the unbatched write and block
// builders, sent as soon as it is built. In bundle mode each transaction's
// pairs are appended behind the last one; a read also queues where its value
// comes back in the answer and how many bytes it yields. Values of reads whose
// frame went out without the caller's array at hand are kept (resolved) until
// the next flush with extraction delivers them, in queue order.
//
// The builders ask the batch where their pairs go and tell it what they laid;
// the exchange itself stays with the server (the flushes in BundleFlush.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/Fifo.h"
#include "base/Frame.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {
class RavlonTestAccess;
}

namespace Korvane::Ravlon::internal {

// A queued read: the answer byte that holds its first result byte, its kind
// and the bytes it yields. A placeholder (a batched write's own slot) has no
// position, kind UnknownProtocol and yields 0.
struct PendingRead {
    std::int32_t position;
    BusProtocol kind;
    std::uint8_t bytes;

    static constexpr PendingRead placeholder() noexcept { return {-1, UnknownProtocol, 0}; }
    constexpr bool isPlaceholder() const noexcept { return kind == UnknownProtocol; }
};

class Batch {
public:
    using Answer = std::array<std::uint8_t, kHidFrameSize>;

    // A write to this command code ends the batch it joins (the batch is
    // flushed right after it), whatever kind it is.
    static constexpr std::uint16_t kFlushingCommand = 0x126;

    // --- Mode ------------------------------------------------------------------
    bool active() const noexcept { return active_; }
    // Enters bundle mode with an empty frame (it may still hold the last
    // unbatched write); the queues keep what they hold.
    void start() noexcept {
        frame_.fill(0);
        active_ = true;
    }
    void stop() noexcept { active_ = false; }

    // --- The frame -------------------------------------------------------------
    std::array<std::uint8_t, kHidFrameSize>& frame() noexcept { return frame_; }
    const std::array<std::uint8_t, kHidFrameSize>& frame() const noexcept { return frame_; }
    // The next free byte while batching (outBufPos).
    std::int32_t nextByte() const noexcept { return next_; }
    // The header byte, which counts the pairs batched so far.
    std::size_t pairCount() const noexcept { return frame_[0]; }
    // The pairs waiting to be sent. Outside bundle mode the frame holds the
    // last unbatched write, which has gone out already: nothing waits.
    std::size_t batchedPairs() const noexcept { return active_ ? pairCount() : 0; }

    // Whether a transaction that must start no later than byte `lastStart`
    // has to wait for the batch to be flushed first.
    bool mustFlushBefore(std::int32_t lastStart) const noexcept {
        return active_ && next_ > lastStart;
    }
    // Where a transaction's pairs start: behind the batch, or at byte 1 of a
    // frame of its own.
    std::int32_t startByte() const noexcept { return active_ ? next_ : 1; }
    // Counts `pairs` pairs laid from byte `start` on into the batch.
    void appended(std::size_t pairs, std::size_t start) noexcept {
        Frame(frame_).addPairs(pairs);
        next_ = static_cast<std::int32_t>(Frame::endIndex(pairs, start));
    }
    // A transaction that travels alone (its answer is needed at once) used
    // the frame in bundle mode: what is batched after it starts afresh.
    void afterTravellingAlone() noexcept {
        if (active_) clearFrame();
    }
    void clearFrame() noexcept {
        frame_.fill(0);
        next_ = 1;
    }

    // --- The queue of reads ----------------------------------------------------
    std::size_t queued() const noexcept { return pending_.size(); }
    const PendingRead& pending(std::size_t i) const noexcept { return pending_[i]; }
    std::size_t resolvedCount() const noexcept { return resolved_.size(); }
    // Room for one more entry; false when memory ran out (nothing changes).
    bool makeRoomForRead() noexcept { return pending_.makeRoom(1); }
    void queue(const PendingRead& read) noexcept { pending_.push(read); }
    void clearQueue() noexcept {
        pending_.clear();
        resolved_.clear();
    }

    // Room to keep the values of every queued read not resolved yet.
    bool makeRoomToResolve() noexcept {
        return resolved_.makeRoom(pending_.size() - std::min(pending_.size(), resolved_.size()));
    }
    // Keeps the values that `answer` brought back for the queued reads not
    // resolved yet.
    void resolveFrom(std::span<const std::uint8_t> answer) noexcept;
    // Delivers queued entries into data from nextIndex on, in queue order. With
    // a frame just answered, every entry; without one (answer nullptr), only
    // those settled at the front (resolved reads and placeholders). False when
    // a slot fell outside `data` (that entry is consumed all the same).
    bool deliver(const Answer* answer, std::span<std::uint32_t> data,
                 std::int32_t& nextIndex) noexcept;

    // Leaves bundle mode with an empty frame and empty queues. True when
    // nothing waiting to go out was lost: no batched pairs and no read still
    // without its value.
    bool drop() noexcept;

private:
    // The bundle tests set up and inspect the batch directly.
    friend class Korvane::Ravlon::RavlonTestAccess;

    bool active_ = false;
    std::array<std::uint8_t, kHidFrameSize> frame_{};
    std::int32_t next_ = 1;
    detail::Fifo<PendingRead> pending_;
    // Values of the front entries of pending_ whose frame went out without
    // result extraction, in queue order.
    detail::Fifo<std::uint32_t> resolved_;
};

// The value an entry delivers from `answer`: its bytes, least significant
// first, or 0 for a placeholder.
std::uint32_t valueOf(const PendingRead& read, std::span<const std::uint8_t> answer) noexcept;

}  // namespace Korvane::Ravlon::internal
