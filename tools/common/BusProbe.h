// Which addresses of the bus answer: the probe behind detect, and behind
// telemetry when no address is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DiscoveryCache.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

// The probed range is the 7-bit addresses 0x03..0x77 (8-bit address bytes
// 0x06..0xEE); the reserved addresses outside it are left alone.
inline constexpr unsigned kFirstProbed7Bit = 0x03;
inline constexpr unsigned kLastProbed7Bit = 0x77;

// 8-bit address bytes that answer, in rising order, one probe (one frame) per
// address (answers below).
std::vector<std::uint8_t> answeringAddresses(Ravlon& server);

// The addresses that answer behind the adapter named `adapter`: those of the
// cache's scan while it is recent (`fromCache` then set), else those
// answeringAddresses finds, kept in the cache with the time. Without a cache,
// or with `rescan`, the bus is scanned.
std::vector<std::uint8_t> knownAddresses(Ravlon& server, DiscoveryCache* cache,
                                         const std::string& adapter, bool rescan, bool& fromCache);

// Whether the address is probed with a Receive Byte rather than a quick write:
// 7-bit 0x30..0x37 and 0x50..0x5F, where EEPROMs and write-protect latches
// live that a quick write can change. These are the ranges i2cdetect probes
// by reading in its default mode.
bool probedByRead(std::uint8_t address);

// Whether the device at the address acknowledges (the probe of detect): a
// Receive Byte where probedByRead says so, else a quick write (START, the
// address with the write bit, STOP), which no device acts upon.
bool answers(Ravlon& server, std::uint8_t address);

// "<what> failed: <why>", the why in words. After a Failed the address is
// probed once, to tell a device that is not there from one that refused the
// command; where it answers, its STATUS_CML flags are named.
std::string failedAt(Ravlon& server, std::uint8_t address, const std::string& what, Status status);

// The same for a register read; a bad PEC names the code expected and the
// code received (from the read made once more, its PEC fetched, not checked).
struct RegisterTarget;
std::string failedRead(Ravlon& server, const RegisterTarget& target, const std::string& what,
                       Status status);

}  // namespace Korvane::Ravlon::cli
