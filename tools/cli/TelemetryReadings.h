// The standard PMBus READ_ word commands that telemetry shows, as data:
// command code, column, unit and how the word decodes (READ_EIN and READ_EOUT
// are blocks and not among them). READ_VOUT is LINEAR16 with the
// page's VOUT_MODE exponent; the others are LINEAR11.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Korvane::Ravlon::cli {

inline constexpr std::uint8_t kVoutModeCommand = 0x20;

struct ReadingSpec {
    std::uint8_t command;
    std::string_view name;    // the PMBus command name
    std::string_view column;  // table heading
    std::string_view unit;
    int decimals;             // in the table
    bool linear16;
    bool alwaysShown;         // a column even when no device answers it
};

inline constexpr std::array<ReadingSpec, 16> kReadings{{
    {0x88, "READ_VIN", "VIN(V)", "V", 3, false, true},
    {0x89, "READ_IIN", "IIN(A)", "A", 3, false, false},
    {0x8A, "READ_VCAP", "VCAP(V)", "V", 3, false, false},
    {0x8B, "READ_VOUT", "VOUT(V)", "V", 3, true, true},
    {0x8C, "READ_IOUT", "IOUT(A)", "A", 3, false, true},
    {0x8D, "READ_TEMPERATURE_1", "TEMP1(C)", "C", 1, false, true},
    {0x8E, "READ_TEMPERATURE_2", "TEMP2(C)", "C", 1, false, false},
    {0x8F, "READ_TEMPERATURE_3", "TEMP3(C)", "C", 1, false, false},
    {0x90, "READ_FAN_SPEED_1", "FAN1(RPM)", "RPM", 0, false, false},
    {0x91, "READ_FAN_SPEED_2", "FAN2(RPM)", "RPM", 0, false, false},
    {0x92, "READ_FAN_SPEED_3", "FAN3(RPM)", "RPM", 0, false, false},
    {0x93, "READ_FAN_SPEED_4", "FAN4(RPM)", "RPM", 0, false, false},
    {0x94, "READ_DUTY_CYCLE", "DUTY(%)", "%", 1, false, false},
    {0x95, "READ_FREQUENCY", "FREQ(kHz)", "kHz", 1, false, false},
    {0x96, "READ_POUT", "POUT(W)", "W", 2, false, true},
    {0x97, "READ_PIN", "PIN(W)", "W", 2, false, false},
}};

}  // namespace Korvane::Ravlon::cli
