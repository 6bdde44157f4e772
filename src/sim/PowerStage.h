// A simulated PMBus device as a power stage: the output that OPERATION and
// ON_OFF_CONFIG switch, its set-point and ramps, the readings that follow it,
// the fault responses, write protection and the user store.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/PmbusDeviceState.h"

namespace Korvane::Ravlon::sim {

// The fault conditions present at a read (not latched), per STATUS_ register
// STATUS_VOUT .. STATUS_TEMPERATURE.
struct LiveConditions {
    std::array<std::uint8_t, 4> bits{};
    void set(std::uint8_t status, std::uint8_t bit) {
        if (status >= command::kStatusVout && status <= command::kStatusTemperature) {
            bits[status - command::kStatusVout] |= bit;
        }
    }
    bool has(std::uint8_t status, std::uint8_t bit) const {
        return status >= command::kStatusVout && status <= command::kStatusTemperature &&
               (bits[status - command::kStatusVout] & bit) != 0;
    }
};

// Gives every page that can carry it an output stage, and loads the user store.
void setUpStage(PmbusDevice::State& s);

// Before the readings are sampled: READ_VOUT's base follows the output, the
// steps that are due set their readings' bases.
void stageBeforeSampling(RegisterPage& page, std::chrono::milliseconds now);
// After sampling: IOUT with the output off, POUT, PIN, IIN and the temperature.
void stageAfterSampling(RegisterPage& page);
// Whether a limit rule on that reading is checked now: under-voltage limits
// rest while the output is off or ramping.
bool limitChecked(const RegisterPage& page, std::uint8_t reading, bool over,
                  std::chrono::milliseconds now);
// Bits of STATUS_WORD (low byte: STATUS_BYTE) that the stage shows: OFF and
// POWER_GOOD# while the output is off, BUSY while a store is under way. They
// tell the state of the moment, so they are not latched.
inline constexpr std::uint16_t kStageStateBits = 0x08C0;
std::uint16_t stageSummary(const PmbusDevice::State& s, const RegisterPage& page,
                           std::chrono::milliseconds now);
// After the status rules: faults act as their responses say; latched
// outputs retry.
void stageAfterStatus(RegisterPage& page, const LiveConditions& live,
                      std::chrono::milliseconds now);

// A write of `code` on the page is refused: nullopt when allowed, else the
// STATUS_CML bit to set (0 for none: busy).
std::optional<std::uint8_t> writeRefusal(const PmbusDevice::State& s, const RegisterPage& page,
                                         CommandSpace space, std::uint8_t code,
                                         std::chrono::milliseconds now);
// After a write of `code` took effect on the page: the output follows.
void stageAfterWrite(PmbusDevice::State& s, RegisterPage& page, std::uint8_t code,
                     std::chrono::milliseconds now);

}  // namespace Korvane::Ravlon::sim
