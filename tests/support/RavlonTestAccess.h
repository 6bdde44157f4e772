// Reaches the server object's private state and operations from tests.
#pragma once

#include <span>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

class RavlonTestAccess {
public:
    static std::intptr_t& readHandle(Ravlon& r) { return r.m_hUSBRead; }
    static std::intptr_t& writeHandle(Ravlon& r) { return r.m_hUSBWrite; }
    static std::uint32_t& inReportLength(Ravlon& r) { return r.g_in_report_buflen; }
    static std::uint32_t& outReportLength(Ravlon& r) { return r.g_out_report_buflen; }
    static bool& usbHid(Ravlon& r) { return r.m_bUsbHID; }
    static bool& bundle(Ravlon& r) { return r.m_bBundle; }
    static Status& status(Ravlon& r) { return r.m_status; }
    static std::array<std::uint8_t, 64>& outBuffer(Ravlon& r) { return r.outBuffer; }
    static std::int32_t& outBufPos(Ravlon& r) { return r.outBufPos; }
    static std::size_t queuedEntries(Ravlon& r) { return r.index_queue.size(); }
    static const detail::Fifo<std::int32_t>& indexQueue(const Ravlon& r) { return r.index_queue; }
    static const detail::Fifo<BusProtocol>& protQueue(const Ravlon& r) { return r.prot_queue; }
    static const detail::Fifo<std::uint32_t>& resolvedValues(const Ravlon& r) {
        return r.resolved_values;
    }

    static Status usbIo(Ravlon& r, std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
        return r.usbIo(out, in);
    }
    static std::uint8_t pec(const Ravlon& r, std::span<const std::uint8_t> data,
                            std::uint32_t len) {
        return r.pec(data, len);
    }

    // Legacy builders.
    static Status buildRead(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                            std::uint32_t& v) {
        return r.buildRead(p, a, s, v);
    }
    static Status buildWrite(Ravlon& r, BusProtocol p, std::uint16_t a, std::uint16_t s,
                             std::uint32_t v, bool g) {
        return r.buildWrite(p, a, s, v, g);
    }
    static Status buildReadBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t& n,
                                 std::span<std::uint8_t> d) {
        return r.buildReadBlock(a, s, n, d);
    }
    static Status buildWriteBlock(Ravlon& r, std::uint16_t a, std::uint16_t s, std::int32_t n,
                                  std::span<const std::uint8_t> d, bool g) {
        return r.buildWriteBlock(a, s, n, d, g);
    }
};

}  // namespace Korvane::Ravlon
