// Reaches the server object's internal state and operations from tests, for
// what no public operation or seam shows: the handles and report lengths as
// stored, the batch frame and its queues, and (for the white-box tests that
// link the library's code statically) the frame exchange, the PEC function and
// the legacy builders on their own.
#pragma once

#include <span>

#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class RavlonTestAccess {
public:
    static std::intptr_t& readHandle(Ravlon& r) { return r.server_->m_hUSBRead; }
    static std::intptr_t& writeHandle(Ravlon& r) { return r.server_->m_hUSBWrite; }
    static std::uint32_t& inReportLength(Ravlon& r) { return r.server_->g_in_report_buflen; }
    static std::uint32_t& outReportLength(Ravlon& r) { return r.server_->g_out_report_buflen; }
    static bool& usbHid(Ravlon& r) { return r.server_->m_bUsbHID; }
    static bool& bundle(Ravlon& r) { return r.server_->batch_.active_; }
    static Status& status(Ravlon& r) { return r.server_->m_status; }
    static std::array<std::uint8_t, 64>& outBuffer(Ravlon& r) { return r.server_->batch_.frame_; }
    static std::int32_t& outBufPos(Ravlon& r) { return r.server_->batch_.next_; }
    static std::size_t queuedEntries(Ravlon& r) { return r.server_->batch_.queued(); }
    static const detail::Fifo<internal::PendingRead>& pending(const Ravlon& r) {
        return r.server_->batch_.pending_;
    }
    static const detail::Fifo<std::uint32_t>& resolvedValues(const Ravlon& r) {
        return r.server_->batch_.resolved_;
    }

    static Status usbIo(Ravlon& r, std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
        return r.server_->usbIo(out, in);
    }
    static std::uint8_t pec(const Ravlon& r, std::span<const std::uint8_t> data,
                            std::uint32_t len) {
        return r.server_->pec(data, len);
    }

    // Legacy builders.
    static Status buildRead(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                            std::uint32_t& v) {
        return r.server_->buildRead(p, a, s, v);
    }
    static Status buildWrite(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                             std::uint32_t v, bool g) {
        return r.server_->buildWrite(p, a, s, v, g);
    }
    static Status buildReadBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t& n,
                                 std::span<std::uint8_t> d) {
        return r.server_->buildReadBlock(a, s, n, d);
    }
    static Status buildWriteBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t n,
                                  std::span<const std::uint8_t> d, bool g) {
        return r.server_->buildWriteBlock(a, s, n, d, g);
    }
};

}  // namespace Korvane::Ravlon
