// What a queued entry delivers into the caller's result array: the bytes read
// at its position in the answer frame, least significant first, or 0 for a
// placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "link/DebugAssert.h"
#include "ravlon/Ravlon.h"
#include "transactions/ReadTemplates.h"

namespace Korvane::Ravlon {

namespace detail {
// Value bytes of each queued kind; 0 for a placeholder, -1 for kinds never queued.
constexpr std::array<std::int8_t, 25> makeResultBytes() {
    std::array<std::int8_t, 25> bytes{};
    bytes.fill(-1);
    bytes[UnknownProtocol] = 0;
    bytes[ReadWriteByte] = 1;
    bytes[ReadWriteBlock1] = 1;
    bytes[ReadWriteWord] = 2;
    bytes[ReadWriteExtended] = 2;
    bytes[ReadWriteBlock2] = 2;
    bytes[ReadWriteBlock4] = 4;
    return bytes;
}
inline constexpr std::array<std::int8_t, 25> kResultBytes = makeResultBytes();
}  // namespace detail

// Result bytes of a queued kind, or -1 when no entry may carry it.
constexpr std::int32_t queuedResultBytes(BusProtocol kind) noexcept {
    const auto value = static_cast<std::int64_t>(kind);
    if (value < 0 || value >= static_cast<std::int64_t>(detail::kResultBytes.size())) return -1;
    return detail::kResultBytes[static_cast<std::size_t>(value)];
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
