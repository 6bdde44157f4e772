// Checks of the frames a batch puts on the wire, as the adapter receives them
// (64 frame bytes, no report id): how many pairs they carry and whether they
// are well formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace Korvane::Ravlon::testing
