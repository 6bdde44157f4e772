// Reaches the server object's internal state and operations from tests, for
// what no public operation or seam shows: the report length, the batch frame and its queues, and (for the
// white-box tests that link the library's code statically) the frame exchange
// and the PEC function on their own.
#pragma once

#include <span>

#include "operations/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class RavlonTestAccess {
public:
    static std::uint32_t& inReportLength(Ravlon& r) { return r.server_->link.inReportLength_; }
    static std::array<std::uint8_t, 64>& outBuffer(Ravlon& r) { return r.server_->bundle.batch_.frame_; }
    static std::int32_t& outBufPos(Ravlon& r) { return r.server_->bundle.batch_.next_; }
    static const detail::Fifo<internal::PendingRead>& pending(const Ravlon& r) {
        return r.server_->bundle.batch_.pending_;
    }
    static const detail::Fifo<std::uint32_t>& resolvedValues(const Ravlon& r) {
        return r.server_->bundle.batch_.resolved_;
    }

    static Status usbIo(Ravlon& r, std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
        return r.server_->link.exchange(out, in);
    }
    static std::uint8_t pec(const Ravlon& r, std::span<const std::uint8_t> data,
                            std::uint32_t len) {
        return r.server_->transactions.pec(data, len);
    }
};

}  // namespace Korvane::Ravlon
