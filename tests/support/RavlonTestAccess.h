// Reaches the server object's internal state and operations from tests
// (through internal::serverOf, and as the friend of the internal classes), for
// what no public operation or seam shows: the report length, the batch frame and its queues, and
// (for the white-box tests that link the library's code statically) the frame exchange and the PEC
// function on their own.
#pragma once

#include <span>

#include "operations/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class RavlonTestAccess {
public:
    static std::uint32_t& inReportLength(Ravlon& r) {
        return internal::serverOf(r).link.inReportLength_;
    }
    static std::array<std::uint8_t, 64>& outBuffer(Ravlon& r) {
        return internal::serverOf(r).bundle.batch_.frame_;
    }
    static std::int32_t& outBufPos(Ravlon& r) { return internal::serverOf(r).bundle.batch_.next_; }
    static const detail::Fifo<internal::PendingRead>& pending(const Ravlon& r) {
        return internal::serverOf(const_cast<Ravlon&>(r)).bundle.batch_.pending_;
    }
    static const detail::Fifo<std::uint32_t>& resolvedValues(const Ravlon& r) {
        return internal::serverOf(const_cast<Ravlon&>(r)).bundle.batch_.resolved_;
    }

    static Status usbIo(Ravlon& r, std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
        return internal::serverOf(r).link.exchange(out, in);
    }
    static std::uint8_t pec(const Ravlon& r, std::span<const std::uint8_t> data,
                            std::uint32_t len) {
        return internal::serverOf(const_cast<Ravlon&>(r)).transactions.pec(data, len);
    }
};

}  // namespace Korvane::Ravlon
