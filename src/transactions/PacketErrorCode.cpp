// The packet error code, as the PEC mode computes it.
#include "transactions/Crc8Table.h"
#include "base/DebugAssert.h"
#include "transactions/Transactions.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

// Covers the data slots of count consecutive pairs: slots[0], slots[2], ...
// A count that would run past the given bytes is cut to the slots they hold,
// so the code is never taken over bytes outside the frame.
std::uint8_t Transactions::pec(std::span<const std::uint8_t> slots, std::uint32_t count) const {
    const std::size_t available = (slots.size() + 1) / 2;
    RAVLON_DEBUG_ASSERT(count <= available);
    const std::size_t covered = count <= available ? count : available;
    const std::uint8_t crc = crc8(slots.data(), covered, 2);
    // pecOption 2: the devices on this bus expect the complemented code.
    return pecOption_ == 2 ? static_cast<std::uint8_t>(~crc) : crc;
}

}  // namespace Korvane::Ravlon::internal
