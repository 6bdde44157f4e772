// The interpreter of the legacy transactions: writes each frame of a
// transaction afresh into one request array, exchanges it, and stops at the
// first frame that does not succeed. A frame that fails may leave the bus
// held: when an earlier frame of the transaction went out, or the failed
// frame itself ends without STOP. The transaction is then ended on the bus
// before the failure is reported, unless it was meant to leave the bus held
// (a group write, a control byte): that caller keeps charge of the bus.
#pragma once

#include <cstdint>
#include <span>

#include "base/Frame.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"
#include "transactions/LegacyTemplates.h"
#include "transactions/PairTemplate.h"

namespace Korvane::Ravlon::legacy {

// Runs on a link and records each frame's status there.
class Sequence {
public:
    // holdsBus: the transaction ends with the bus held by design.
    Sequence(internal::Link& link, std::span<std::uint8_t> request, std::span<std::uint8_t> answer,
             bool holdsBus = false) noexcept
                : link_(link), request_(request), answer_(answer), holdsBus_(holdsBus) {}

    // Exchanges one frame and records its status. With dropStop the last pair
    // goes out without its STOP, so the bus stays held for what follows.
    Status send(const FrameTemplate& frame, const PairArgs& args, bool dropStop = false) {
        Frame out(request_);
        out.setPairCount(frame.count);
        emitPairs(out, 1, frame.view(), args);  // the legacy adapter carries no PEC
        if (dropStop && frame.count > 0) {
            out.setControl(frame.count, static_cast<std::uint8_t>(out.control(frame.count) &
                                                                  ~control::kStop));
        }
        const Status s = link_.exchangeRecorded(request_, answer_);
        const bool endsWithStop = (out.control(frame.count) & control::kStop) != 0;
        if (s != Successful && !holdsBus_ && (framesSent_ > 0 || !endsWithStop)) {
            link_.endHeldTransaction();
        }
        ++framesSent_;
        return s;
    }

    // Sends the frames of a transaction in order; a group write keeps the
    // last pair's STOP off.
    Status run(const Transaction& t, const PairArgs& args, bool group) {
        const auto frames = t.view();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool last = i + 1 == frames.size();
            if (send(frames[i], args, last && group && t.stopUnlessGroup) != Successful) {
                return link_.status();
            }
        }
        return link_.status();
    }

    // The data slot of pair k of the last answer.
    std::uint8_t answerData(std::size_t k) const noexcept { return Frame(answer_).data(k); }

    // A read's value from the last answer, first byte read in bits 0..7.
    std::uint32_t value(const Transaction& t) const noexcept {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < t.valueBytes; ++i) {
            v |= std::uint32_t{answerData(t.valuePair + i)} << (8 * i);
        }
        return v;
    }

private:
    internal::Link& link_;
    std::span<std::uint8_t> request_;
    std::span<std::uint8_t> answer_;
    bool holdsBus_;
    std::size_t framesSent_ = 0;
};

}  // namespace Korvane::Ravlon::legacy
