// Reaches the server object's internal state and operations from tests, for
// what no public operation or seam shows: the handles and report lengths as
// stored, the batch frame and its queues, and (for the white-box tests that
// link the library's code statically) the frame exchange, the PEC function and
// the legacy builders on their own.
#pragma once

#include <span>

#include "operations/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class RavlonTestAccess {
public:
    static std::intptr_t& readHandle(Ravlon& r) { return r.server_->link.readHandle_; }
    static std::intptr_t& writeHandle(Ravlon& r) { return r.server_->link.writeHandle_; }
    static std::uint32_t& inReportLength(Ravlon& r) { return r.server_->link.inReportLength_; }
    static std::uint32_t& outReportLength(Ravlon& r) { return r.server_->link.outReportLength_; }
    static bool& usbHid(Ravlon& r) { return r.server_->link.hid_; }
    static bool& bundle(Ravlon& r) { return r.server_->bundle.batch_.active_; }
    static Status& status(Ravlon& r) { return r.server_->link.status_; }
    static std::array<std::uint8_t, 64>& outBuffer(Ravlon& r) { return r.server_->bundle.batch_.frame_; }
    static std::int32_t& outBufPos(Ravlon& r) { return r.server_->bundle.batch_.next_; }
    static std::size_t queuedEntries(Ravlon& r) { return r.server_->bundle.batch_.queued(); }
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

    // Legacy builders.
    static Status buildRead(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                            std::uint32_t& v) {
        return r.server_->transactions.buildRead(p, a, s, v);
    }
    static Status buildWrite(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                             std::uint32_t v, bool g) {
        return r.server_->transactions.buildWrite(p, a, s, v, g);
    }
    static Status buildReadBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t& n,
                                 std::span<std::uint8_t> d) {
        return r.server_->transactions.buildReadBlock(a, s, n, d);
    }
    static Status buildWriteBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t n,
                                  std::span<const std::uint8_t> d, bool g) {
        return r.server_->transactions.buildWriteBlock(a, s, n, d, g);
    }
};

}  // namespace Korvane::Ravlon
