// Checks of the frames a batch puts on the wire, as the adapter receives them
// (64 frame bytes, no report id): how many pairs they carry and whether they
// are well formed; and a probe of what a batch still holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::testing {

// The pair count in a frame's header.
inline std::size_t pairCount(const std::vector<std::uint8_t>& frame) {
    return frame.empty() ? 0 : frame[0] & 0x1Fu;
}

// Empty when the frame is well formed: 64 bytes, at most 31 pairs, nothing but
// zeros after them. Else what is wrong.
inline std::string frameFault(const std::vector<std::uint8_t>& frame) {
    std::ostringstream why;
    if (frame.size() != 64) {
        why << "frame of " << frame.size() << " bytes";
    } else if (pairCount(frame) > 31) {
        why << pairCount(frame) << " pairs";
    } else {
        for (std::size_t i = 1 + 2 * pairCount(frame); i < frame.size(); ++i) {
            if (frame[i] != 0) {
                why << "byte " << i << " past " << pairCount(frame) << " pairs holds "
                    << int{frame[i]};
                break;
            }
        }
    }
    return why.str();
}

// Probes what a batch still holds: adds one byte read of `command` from 0xB0
// to it (bundle mode switched on first when off), ends bundle mode delivering
// from index 0 into `data`, and returns how many slots were delivered: 1 when
// nothing else was queued. `last` receives the end's status; Failed when the
// read was not taken.
inline std::int32_t probeBatch(Ravlon& server, std::uint8_t command, std::span<std::uint32_t> data,
                               Status& last) {
    if (!server.getBundle()) (void)server.setBundle(true);
    std::int32_t delivered = 0;
    if (server.buildReadHID_Bundle(ReadWriteByte, command, 0xB0, data, delivered) != Bundle) {
        last = Failed;
        return delivered;
    }
    (void)server.setBundle(false, data, delivered, last);
    return delivered;
}

}  // namespace Korvane::Ravlon::testing
