// A simulated PMBus device's readings and status: readings that take a new
// value at each read, STATUS_ bits that follow the readings against their
// limits, and STATUS_CML flags for refused transactions.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/PmbusDeviceState.h"

namespace Korvane::Ravlon::sim {

// STATUS_CML bits.
inline constexpr std::uint8_t kCmlUnsupportedCommand = 0x80;
inline constexpr std::uint8_t kCmlInvalidData = 0x40;
inline constexpr std::uint8_t kCmlPecFailed = 0x20;

// Sets a STATUS_CML bit on the page, where STATUS_CML is defined.
void flagCml(RegisterPage& page, std::uint8_t bit);

// Gives a register a reading model; its noise generator starts from the
// device's seed, the page and the command, so each reading draws its own
// sequence whatever else is read.
void startReading(Register& reg, const ReadingModel& model, std::uint64_t seed, unsigned page,
                  std::uint8_t command);
void reseedReading(Register& reg, std::uint64_t seed, unsigned page, std::uint8_t command);

// Before a read of `command` (nullopt: no command, Receive Byte) on the page:
// the reading read takes its next value, readings whose fault is due by the
// clock take it, and the status bits follow the readings.
void beforeRead(const PmbusDevice::State& s, RegisterPage& page,
                std::optional<std::uint8_t> command);

// A Word register's value as a number in a format; nullopt when the page
// cannot decode it (VID mode, direct mode without coefficients).
std::optional<double> decodeIn(const RegisterPage& page, std::uint8_t command, ValueFormat format,
                               std::uint16_t word);
std::optional<std::uint16_t> encodeIn(const RegisterPage& page, std::uint8_t command,
                                      ValueFormat format, double value);

}  // namespace Korvane::Ravlon::sim
