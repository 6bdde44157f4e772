// Which addresses of the bus answer: the probe behind detect, and behind
// telemetry when no address is given.
#pragma once

#include <cstdint>
#include <vector>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

// The probed range is the 7-bit addresses 0x03..0x77 (8-bit address bytes
// 0x06..0xEE); the reserved addresses outside it are left alone.
inline constexpr unsigned kFirstProbed7Bit = 0x03;
inline constexpr unsigned kLastProbed7Bit = 0x77;

// 8-bit address bytes that answer, in rising order. Each address is probed
// with a read of PAGE (0x00), the transaction of the library's page scan, and,
// when that is refused, with a Receive Byte, so a device that does not know
// PAGE is found too.
std::vector<std::uint8_t> answeringAddresses(Ravlon& server);

// Whether the device at the address acknowledges (the probe of detect).
bool answers(Ravlon& server, std::uint8_t address);

// "<what> failed: <why>", the why in words. After a Failed the address is
// probed once, to tell a device that is not there from one that refused the
// command; where it answers, its STATUS_CML flags are named.
std::string failedAt(Ravlon& server, std::uint8_t address, const std::string& what, Status status);

// The same for a register read; a bad PEC names the code expected and the
// code received (from the read made once more, its PEC fetched, not checked).
struct RegisterTarget;
std::string failedRead(Ravlon& server, const RegisterTarget& target, const std::string& what, Status status);

}  // namespace Korvane::Ravlon::cli
