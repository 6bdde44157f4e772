// The standard PMBus commands that telemetry reads: the READ_ words shown as
// columns, and the status registers behind its STATUS column. Name, unit and
// format come from the PMBus command table (ravlon/Pmbus.h).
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

    const pmbus::Command& pmbus() const { return *pmbus::commandByCode(command); }
    std::string_view name() const { return pmbus().name; }
    std::string_view unit() const { return pmbus().unit; }
    bool status() const { return pmbus().format == pmbus::DataFormat::Status; }
    bool word() const { return pmbus().transaction == pmbus::Transaction::Word; }
};

inline constexpr std::array<ReadingDefinition, 26> kReadings{{
    {0x88, "VIN(V)", true},
    {0x89, "IIN(A)", false},
    {0x8A, "VCAP(V)", false},
    {0x8B, "VOUT(V)", true},
    {0x8C, "IOUT(A)", true},
    {0x8D, "TEMP1(C)", true},
    {0x8E, "TEMP2(C)", false},
    {0x8F, "TEMP3(C)", false},
    {0x90, "FAN1(RPM)", false},
    {0x91, "FAN2(RPM)", false},
    {0x92, "FAN3(RPM)", false},
    {0x93, "FAN4(RPM)", false},
    {0x94, "DUTY(%)", false},
    {0x95, "FREQ(kHz)", false},
    {0x96, "POUT(W)", true},
    {0x97, "PIN(W)", false},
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
