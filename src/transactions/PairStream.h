// A bus transaction as a stream of (control, data) pairs, carried over as
// many adapter frames as it needs.
//
// Each frame takes as many pairs as the adapter in use carries (31 HID, 3
// legacy); a full frame goes out at once and the stream goes on in the next.
// Every frame but the transaction's last ends without STOP, so the bus stays
// held between them and the next frame continues where the last one stopped.
// A read pair names where its byte goes; the byte lands there once its frame
// has been answered with success.
//
// The first frame that fails ends the stream: later pairs are dropped, and
// when the bus may still be held (an earlier frame went out, or the failed
// frame does not end with STOP) the transaction is ended on the bus before the
// failure is reported, unless the transaction was meant to leave the bus held
// (a group write, a control byte): that caller keeps charge of the bus. This
// is the one place that rule lives: every transaction of more than one frame,
// on either adapter, runs on a stream.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Frame.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

class PairStream {
public:
    // holdsBus: the transaction ends with the bus held by design.
    explicit PairStream(Link& link, bool holdsBus = false) noexcept
        : link_(link), capacity_(link.pairsPerFrame()), holdsBus_(holdsBus) {}

    // Appends one pair; `into` receives the byte the pair reads. A full frame
    // is sent at once. Returns the stream's status so far.
    Status add(std::uint8_t control, std::uint8_t data, std::uint8_t* into = nullptr) {
        if (status_ != Successful) return status_;
        if (into != nullptr) runs_[runCount_++] = {into, pairs_ + 1, 1};
        Frame(request_).setPair(++pairs_, control, data);
        return pairs_ == capacity_ ? send() : status_;
    }

    // Appends one read pair per byte of `into`, each acknowledged but the
    // last, which gets `lastControl`; the bytes land in `into`, in order.
    // The same as add() per byte, filled a frame's room at a time.
    Status addReads(std::span<std::uint8_t> into, std::uint8_t lastControl) {
        for (std::size_t done = 0; done < into.size() && status_ == Successful;) {
            const std::size_t n = std::min(capacity_ - pairs_, into.size() - done);
            std::copy_n(kReadPairs.begin(), 2 * n,
                        request_.begin() + Frame::controlIndex(pairs_ + 1));
            runs_[runCount_++] = {&into[done], pairs_ + 1, n};
            pairs_ += n;
            done += n;
            if (done == into.size()) Frame(request_).setControl(pairs_, lastControl);
            if (pairs_ == capacity_) send();
        }
        return status_;
    }

    // Sends the pairs still waiting; the stream can go on after it.
    Status finish() { return pairs_ > 0 && status_ == Successful ? send() : status_; }

    // The stream's status so far: Successful, or the first failed frame's.
    Status status() const noexcept { return status_; }

private:
    // Where the bytes of `count` consecutive read pairs, from `firstPair`, go.
    struct Run {
        std::uint8_t* into;
        std::size_t firstPair;
        std::size_t count;
    };

    // Read pairs acknowledged, as many as a frame holds: (9, 0) (9, 0) ...
    static constexpr std::array<std::uint8_t, 2 * kHidMaxPairs> kReadPairs = [] {
        std::array<std::uint8_t, 2 * kHidMaxPairs> pairs{};
        for (std::size_t i = 0; i < pairs.size(); i += 2) pairs[i] = control::kReadAck;
        return pairs;
    }();

    Status send() {
        Frame frame(request_);
        frame.setPairCount(pairs_);
        const bool endsWithStop = (frame.control(pairs_) & control::kStop) != 0;
        status_ = link_.exchange(request_, answer_);
        if (status_ == Successful) {
            for (std::size_t r = 0; r < runCount_; ++r) {
                const Run& run = runs_[r];
                takeDataSlots(answer_, run.firstPair, run.count, run.into);
            }
        } else if (!holdsBus_ && (framesSent_ > 0 || !endsWithStop)) {
            link_.endHeldTransaction();
        }
        ++framesSent_;
        pairs_ = 0;
        runCount_ = 0;
        return status_;
    }

    // Copies the data slots of `count` pairs from pair `first` of the answer
    // to `into`. Sixteen slots a step where SSE2 is there: the data slot is
    // the high byte of each (control, data) pair, so a shift and a pack take
    // them out of the 32 bytes of sixteen pairs at once (pairs 1..31 end at
    // byte 62, inside the frame).
    static void takeDataSlots(const std::array<std::uint8_t, kHidFrameSize>& answer,
                              std::size_t first, std::size_t count, std::uint8_t* into) noexcept {
        const std::uint8_t* from = answer.data() + Frame::controlIndex(first);
        std::size_t j = 0;
#if defined(__SSE2__)
        for (; j + 16 <= count; j += 16) {
            const auto* pairs = reinterpret_cast<const __m128i*>(from + 2 * j);
            const __m128i low = _mm_srli_epi16(_mm_loadu_si128(pairs), 8);
            const __m128i high = _mm_srli_epi16(_mm_loadu_si128(pairs + 1), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into + j), _mm_packus_epi16(low, high));
        }
#endif
        for (; j < count; ++j) into[j] = from[2 * j + 1];
    }

    Link& link_;
    std::size_t capacity_;
    bool holdsBus_;
    std::array<std::uint8_t, kHidFrameSize> request_{};
    std::array<std::uint8_t, kHidFrameSize> answer_{};
    // Filled before use: runs_[0, runCount_) only.
    std::array<Run, kHidMaxPairs> runs_;
    std::size_t runCount_ = 0;
    std::size_t pairs_ = 0;
    std::size_t framesSent_ = 0;
    Status status_ = Successful;
};

}  // namespace Korvane::Ravlon::internal
