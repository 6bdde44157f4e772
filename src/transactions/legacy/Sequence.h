// The interpreter of the legacy transactions: lays each frame template of a
// transaction as one frame of a pair stream (PairStream.h) and stops at the
// first frame that does not succeed. The stream ends a bus that a failed
// frame may have left held, unless the transaction was meant to leave it held
// (a group write, a control byte).
#pragma once

#include <array>
#include <cstdint>

#include "base/DebugAssert.h"
#include "base/Frame.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairStream.h"
#include "transactions/PairTemplate.h"
#include "transactions/legacy/Templates.h"

namespace Korvane::Ravlon::legacy {

class Sequence {
public:
    // holdsBus: the transaction ends with the bus held by design.
    explicit Sequence(internal::Link& link, bool holdsBus = false) noexcept
        : stream_(link, holdsBus) {}

    // Exchanges one frame. With dropStop the last pair goes out without its
    // STOP, so the bus stays held for what follows.
    Status send(const FrameTemplate& frame, const PairArgs& args, bool dropStop = false) {
        RAVLON_DEBUG_ASSERT(frame.count > 0 && frame.count <= kLegacyMaxPairs);
        for (std::size_t k = 1; k <= frame.count; ++k) {
            const PairTemplate& pair = frame.pairs[k - 1];
            std::uint8_t ctl = pair.control;
            if (dropStop && k == frame.count)
                ctl = static_cast<std::uint8_t>(ctl & ~control::kStop);
            const bool reads = pair.slot == Slot::Zero;
            stream_.add(ctl, slotByte(pair, args), reads ? &received_[k - 1] : nullptr);
        }
        return stream_.finish();
    }

    // Sends the frames of a transaction in order; a group write keeps the
    // last pair's STOP off.
    Status run(const Transaction& t, const PairArgs& args, bool group) {
        const auto frames = t.view();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool last = i + 1 == frames.size();
            const Status s = send(frames[i], args, last && group && t.stopUnlessGroup);
            if (s != Successful) return s;
        }
        return Successful;
    }

    // The byte read by pair k of the last frame.
    std::uint8_t answerData(std::size_t k) const noexcept { return received_[k - 1]; }

    // A read's value from the last frame, first byte read in bits 0..7.
    std::uint32_t value(const Transaction& t) const noexcept {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < t.valueBytes; ++i) {
            v |= std::uint32_t{answerData(t.valuePair + i)} << (8 * i);
        }
        return v;
    }

private:
    internal::PairStream stream_;
    // The bytes the read pairs of the last frame brought back, by pair.
    std::array<std::uint8_t, kLegacyMaxPairs> received_{};
};

}  // namespace Korvane::Ravlon::legacy
