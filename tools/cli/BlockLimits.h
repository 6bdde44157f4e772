// How long a block may be: one HID frame holds 31 pairs, and the transaction
// around the data bytes takes some of them (one more with PEC).
#pragma once

#include <cstdint>
#include <string>

#include "Errors.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

struct BlockLimit {
    std::int32_t plain;    // data bytes without PEC
    std::int32_t withPec;  // data bytes with PEC
};

inline constexpr BlockLimit kBlockReadLimit{27, 26};
inline constexpr BlockLimit kBlockWriteLimit{28, 27};
// The write part of the process call shares its first frame with the start
// of the read part and carries no PEC.
inline constexpr BlockLimit kProcessCallWriteLimit{26, 26};

// A UsageError when `count` bytes do not fit over the HID adapter in the
// server's PEC mode; the legacy adapter splits its transactions itself.
inline void checkBlockLength(Ravlon& server, std::size_t count, const BlockLimit& limit,
                             const std::string& what) {
    if (!server.getHID()) return;
    const bool pec = server.getPecOption() > 0;
    const std::int32_t largest = pec ? limit.withPec : limit.plain;
    if (count <= static_cast<std::size_t>(largest)) return;
    throw UsageError(what + " of " + std::to_string(count) +
                     " bytes does not fit one frame: at most " + std::to_string(largest) +
                     (pec ? " with PEC" : ""));
}

}  // namespace Korvane::Ravlon::cli
