// Room in the bundle buffer: a transaction's pairs may start at any odd byte
// from 1 on and must end by byte 62, since byte 63 never belongs to a pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Frame.h"

namespace Korvane::Ravlon {

constexpr bool pairsFit(std::int32_t start, std::size_t pairs) noexcept {
    return start >= 1 &&
           Frame::endIndex(pairs, static_cast<std::size_t>(start)) <= kHidFrameSize - 1;
}

static_assert(pairsFit(61, 1) && !pairsFit(63, 1) && pairsFit(1, kHidMaxPairs) &&
              !pairsFit(1, kHidMaxPairs + 1) && !pairsFit(0, 1));

}  // namespace Korvane::Ravlon
