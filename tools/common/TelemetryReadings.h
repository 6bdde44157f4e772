// The standard PMBus commands that telemetry reads: the READ_ words shown as
// columns (and exposed as Prometheus metrics), and the status registers
// behind its STATUS column. Name, unit and format come from the PMBus command
// table (ravlon/Pmbus.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

struct ReadingDefinition {
    std::uint8_t command;
    std::string_view column;  // table heading; empty for the status registers
    bool alwaysShown;         // a column even when no device answers it
    // The metric a READ_ word is exposed as, in base units: its name (rows of
    // one name form one family, the first row giving its help), and the
    // factor from the reading's unit to the base unit. Empty for the status
    // registers, which have metrics of their own.
    std::string_view metric = {};
    std::string_view metricHelp = {};
    double metricScale = 1;

    const pmbus::Command& pmbus() const { return *pmbus::commandByCode(command); }
    std::string_view name() const { return pmbus().name; }
    std::string_view unit() const { return pmbus().unit; }
    bool status() const { return pmbus().format == pmbus::DataFormat::Status; }
    bool word() const { return pmbus().transaction == pmbus::Transaction::Word; }
};

inline constexpr std::array<ReadingDefinition, 26> kReadings{{
    {0x88, "VIN(V)", true, "ravlon_vin_volts", "Input voltage (READ_VIN).", 1},
    {0x89, "IIN(A)", false, "ravlon_iin_amperes", "Input current (READ_IIN).", 1},
    {0x8A, "VCAP(V)", false, "ravlon_vcap_volts", "Hold-up capacitor voltage (READ_VCAP).", 1},
    {0x8B, "VOUT(V)", true, "ravlon_vout_volts", "Output voltage (READ_VOUT).", 1},
    {0x8C, "IOUT(A)", true, "ravlon_iout_amperes", "Output current (READ_IOUT).", 1},
    {0x8D, "TEMP1(C)", true, "ravlon_temperature_celsius", "Temperature (READ_TEMPERATURE_n).", 1},
    {0x8E, "TEMP2(C)", false, "ravlon_temperature_celsius", "", 1},
    {0x8F, "TEMP3(C)", false, "ravlon_temperature_celsius", "", 1},
    {0x90, "FAN1(RPM)", false, "ravlon_fan_rpm", "Fan speed (READ_FAN_SPEED_n).", 1},
    {0x91, "FAN2(RPM)", false, "ravlon_fan_rpm", "", 1},
    {0x92, "FAN3(RPM)", false, "ravlon_fan_rpm", "", 1},
    {0x93, "FAN4(RPM)", false, "ravlon_fan_rpm", "", 1},
    {0x94, "DUTY(%)", false, "ravlon_duty_cycle_ratio", "Duty cycle as a ratio (READ_DUTY_CYCLE).",
     0.01},
    {0x95, "FREQ(kHz)", false, "ravlon_switching_frequency_hertz",
     "Switching frequency (READ_FREQUENCY).", 1000},
    {0x96, "POUT(W)", true, "ravlon_pout_watts", "Output power (READ_POUT).", 1},
    {0x97, "PIN(W)", false, "ravlon_pin_watts", "Input power (READ_PIN).", 1},
    {0x79, "", false},  // STATUS_WORD, then the registers its bits point at
    {0x7A, "", false},
    {0x7B, "", false},
    {0x7C, "", false},
    {0x7D, "", false},
    {0x7E, "", false},
    {0x7F, "", false},
    {0x80, "", false},
    {0x81, "", false},
    {0x82, "", false},
}};

}  // namespace Korvane::Ravlon::cli
