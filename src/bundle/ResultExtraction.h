// What a queued entry delivers into the caller's result array: the bytes read
// at its position in the answer frame, least significant first, or 0 for a
// placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/DebugAssert.h"
#include "ravlon/Ravlon.h"
#include "transactions/ReadTemplates.h"
#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon {

// Result bytes of a queued kind, or -1 when no entry may carry it: a
// placeholder (UnknownProtocol) yields 0, a batchable kind its result bytes.
constexpr std::int32_t queuedResultBytes(BusProtocol kind) noexcept {
    if (kind == UnknownProtocol) return 0;
    const TransactionKindInfo* row = internal::kindRow(kind);
    return row != nullptr && row->batchable ? row->resultBytes : -1;
}

// The value an entry delivers; no value for a kind that is never queued (such
// an entry takes no slot).
constexpr std::optional<std::uint32_t> extractResult(std::span<const std::uint8_t> answer,
                                                     std::int32_t position,
                                                     BusProtocol kind) noexcept {
    const std::int32_t bytes = queuedResultBytes(kind);
    RAVLON_DEBUG_ASSERT(bytes >= 0);
    if (bytes < 0) return std::nullopt;
    RAVLON_DEBUG_ASSERT((bytes == 0) == (position == -1));
    if (bytes == 0 || position < 0) return 0u;
    return assembleValue(answer, static_cast<std::size_t>(position),
                         static_cast<std::size_t>(bytes));
}

}  // namespace Korvane::Ravlon
