// Probing leaves no faults behind. A read of a command the device lacks is
// refused, and a refusal sets STATUS_CML (on real parts it also asserts
// SMBALERT#). A FaultCleanup taken before such probing notes whether the
// device's status was clear; afterwards, where it was and nothing but CML
// flags have appeared, it sends CLEAR_FAULTS, so the flags the probe set go
// and no fault the device reported is wiped.
#pragma once

#include <cstdint>

#include "ravlon/Export.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::pmbus {

class RAVLON_API FaultCleanup {
public:
    // Reads STATUS_WORD (STATUS_BYTE where the device refuses it) of the
    // device at the 8-bit address byte, on the page it is on.
    FaultCleanup(Ravlon& server, std::uint32_t uSlaveAddr);
    // finish(), unless it ran already.
    ~FaultCleanup();
    FaultCleanup(const FaultCleanup&) = delete;
    FaultCleanup& operator=(const FaultCleanup&) = delete;

    // Whether the status read clear before the probe.
    bool statusWasClear() const { return clearBefore_; }
    // Where the status was clear and now holds CML flags alone, sends
    // CLEAR_FAULTS; true when it did. Runs once.
    bool finish();

private:
    Ravlon& server_;
    std::uint32_t address_;
    bool clearBefore_ = false;
    bool finished_ = false;
};

}  // namespace Korvane::Ravlon::pmbus
