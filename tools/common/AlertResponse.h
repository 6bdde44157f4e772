// The devices that pull SMBALERT#, as the Alert Response Address names them:
// each read of it (a receive byte at 7-bit 0x0C) is answered by the alerting
// device with the lowest address, which then lets go of the line. Behind
// `ravlon alerts` and serve's alert list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "StatusReport.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

inline constexpr std::uint8_t kAlertResponseAddress = 0x18;  // 7-bit 0x0C

struct Alert {
    std::uint8_t address = 0;  // 8-bit address byte of the device that answered
    StatusReport status;       // read right after it answered, on its present page
};

// Whether to read the status of the device at this address when it answers
// (a caller that read it already says no).
using AlertStatusWanted = std::function<bool(std::uint8_t address)>;

// Reads the Alert Response Address until nobody answers (the last read is
// one that fails), each answering device's status read after it where
// `wanted` says so (always without one). A device that answers twice never
// lets go: it is listed once and the reads stop.
std::vector<Alert> readAlerts(Ravlon& server, const AlertStatusWanted& wanted = {});

}  // namespace Korvane::Ravlon::cli
