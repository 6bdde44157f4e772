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
// failure is reported. The status of every frame is left in the server's
// m_status, as the builders do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/Frame.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class PairStream {
public:
    explicit PairStream(Ravlon& server) noexcept
        : server_(server), capacity_(server.m_bUsbHID ? kHidMaxPairs : kLegacyMaxPairs) {}

    // Appends one pair; `into` receives the byte the pair reads. A full frame
    // is sent at once. Returns the stream's status so far.
    Status add(std::uint8_t control, std::uint8_t data, std::uint8_t* into = nullptr) {
        if (status_ != Successful) return status_;
        ++pairs_;
        Frame(request_).setPair(pairs_, control, data);
        into_[pairs_ - 1] = into;
        return pairs_ == capacity_ ? send() : status_;
    }

    // Sends the pairs still waiting; the stream can go on after it.
    Status finish() { return pairs_ > 0 && status_ == Successful ? send() : status_; }

private:
    Status send() {
        Frame frame(request_);
        frame.setPairCount(pairs_);
        const bool endsWithStop = (frame.control(pairs_) & control::kStop) != 0;
        status_ = server_.m_status = server_.usbIo(request_, answer_);
        if (status_ == Successful) {
            const Frame reply(answer_);
            for (std::size_t k = 1; k <= pairs_; ++k) {
                if (into_[k - 1] != nullptr) *into_[k - 1] = reply.data(k);
            }
        } else if (framesSent_ > 0 || !endsWithStop) {
            server_.endHeldTransaction();
        }
        ++framesSent_;
        pairs_ = 0;
        return status_;
    }

    Ravlon& server_;
    std::size_t capacity_;
    std::array<std::uint8_t, kHidFrameSize> request_{};
    std::array<std::uint8_t, kHidFrameSize> answer_{};
    std::array<std::uint8_t*, kHidMaxPairs> into_{};
    std::size_t pairs_ = 0;
    std::size_t framesSent_ = 0;
    Status status_ = Successful;
};

}  // namespace Korvane::Ravlon
