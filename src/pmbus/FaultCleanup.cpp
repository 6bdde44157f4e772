// Clearing the STATUS_CML flags that probing set, and only those.
#include "ravlon/FaultCleanup.h"

#include <optional>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::pmbus {

namespace {

constexpr std::uint32_t kCmlSummary = 0x0002;  // the CML bit of STATUS_BYTE and STATUS_WORD

// STATUS_WORD, or STATUS_BYTE where the device has no STATUS_WORD; nullopt
// when it answers neither.
std::optional<std::uint32_t> summary(Ravlon& server, std::uint32_t address) {
    std::uint32_t value = 0;
    if (server.get_Data(ReadWriteWord, kStatusWord, address, value) == Successful)
        return value & 0xFFFF;
    if (server.get_Data(ReadWriteByte, kStatusByte, address, value) == Successful)
        return value & 0xFF;
    return std::nullopt;
}

}  // namespace

FaultCleanup::FaultCleanup(Ravlon& server, std::uint32_t uSlaveAddr)
    : server_(server), address_(uSlaveAddr) {
    // A clear summary says STATUS_CML is clear too: its CML bit summarises
    // that register, which is read only when the bit points at it.
    clearBefore_ = summary(server_, address_) == std::optional<std::uint32_t>(0);
}

FaultCleanup::~FaultCleanup() { (void)finish(); }

bool FaultCleanup::finish() {
    const bool due = clearBefore_ && !finished_;
    finished_ = true;
    if (!due) return false;
    const std::optional<std::uint32_t> after = summary(server_, address_);
    if (!after || *after == 0 || (*after & ~kCmlSummary) != 0) return false;
    // A clear that fails leaves the flags set; the next status read shows them.
    return server_.put_Data(SendByte, kClearFaults, address_, 0, false, 0) == Successful;
}

}  // namespace Korvane::Ravlon::pmbus
