#include "StatusFlags.h"

#include <algorithm>

namespace Korvane::Ravlon::serve {

namespace {

constexpr auto F = Severity::Fault;
constexpr auto W = Severity::Warning;
constexpr auto I = Severity::Info;

constexpr std::uint8_t kStatusByte = 0x78;
constexpr std::uint8_t kStatusWord = 0x79;

constexpr std::array<FlagSpec, 16> kWordFlags{{
    {15, "VOUT", W},
    {14, "IOUT_POUT", W},
    {13, "INPUT", W},
    {12, "MFR_SPECIFIC", I},
    {11, "POWER_GOOD_NEGATED", W},
    {10, "FANS", W},
    {9, "OTHER", W},
    {8, "UNKNOWN", W},
    {7, "BUSY", W},
    {6, "OFF", I},
    {5, "VOUT_OV_FAULT", F},
    {4, "IOUT_OC_FAULT", F},
    {3, "VIN_UV_FAULT", F},
    {2, "TEMPERATURE", W},
    {1, "CML", W},
    {0, "NONE_OF_THE_ABOVE", I},
}};

// Flags bit 7 first; an empty name is a reserved bit.
constexpr std::array<StatusRegisterSpec, 8> kDetails{{
    {0x7A, "STATUS_VOUT", 15,
     {{{7, "VOUT_OV_FAULT", F}, {6, "VOUT_OV_WARNING", W}, {5, "VOUT_UV_WARNING", W},
       {4, "VOUT_UV_FAULT", F}, {3, "VOUT_MAX_MIN_WARNING", W}, {2, "TON_MAX_FAULT", F},
       {1, "TOFF_MAX_WARNING", W}, {0, "VOUT_TRACKING_ERROR", F}}}},
    {0x7B, "STATUS_IOUT", 14,
     {{{7, "IOUT_OC_FAULT", F}, {6, "IOUT_OC_LV_FAULT", F}, {5, "IOUT_OC_WARNING", W},
       {4, "IOUT_UC_FAULT", F}, {3, "CURRENT_SHARE_FAULT", F}, {2, "POWER_LIMITING", I},
       {1, "POUT_OP_FAULT", F}, {0, "POUT_OP_WARNING", W}}}},
    {0x7C, "STATUS_INPUT", 13,
     {{{7, "VIN_OV_FAULT", F}, {6, "VIN_OV_WARNING", W}, {5, "VIN_UV_WARNING", W},
       {4, "VIN_UV_FAULT", F}, {3, "UNIT_OFF_LOW_VIN", W}, {2, "IIN_OC_FAULT", F},
       {1, "IIN_OC_WARNING", W}, {0, "PIN_OP_WARNING", W}}}},
    {0x7D, "STATUS_TEMPERATURE", 2,
     {{{7, "OT_FAULT", F}, {6, "OT_WARNING", W}, {5, "UT_WARNING", W}, {4, "UT_FAULT", F},
       {3, "", I}, {2, "", I}, {1, "", I}, {0, "", I}}}},
    {0x7E, "STATUS_CML", 1,
     {{{7, "INVALID_COMMAND", W}, {6, "INVALID_DATA", W}, {5, "PEC_FAILED", W},
       {4, "MEMORY_FAULT", F}, {3, "PROCESSOR_FAULT", F}, {2, "", I},
       {1, "OTHER_COMMUNICATION_FAULT", W}, {0, "OTHER_MEMORY_OR_LOGIC_FAULT", F}}}},
    {0x7F, "STATUS_OTHER", 9,
     {{{7, "", I}, {6, "", I}, {5, "INPUT_A_FUSE_FAULT", F}, {4, "INPUT_B_FUSE_FAULT", F},
       {3, "INPUT_A_ORING_FAULT", F}, {2, "INPUT_B_ORING_FAULT", F}, {1, "OUTPUT_ORING_FAULT", F},
       {0, "FIRST_TO_ASSERT_SMBALERT", I}}}},
    {0x80, "STATUS_MFR_SPECIFIC", 12,
     {{{7, "MFR_BIT_7", I}, {6, "MFR_BIT_6", I}, {5, "MFR_BIT_5", I}, {4, "MFR_BIT_4", I},
       {3, "MFR_BIT_3", I}, {2, "MFR_BIT_2", I}, {1, "MFR_BIT_1", I}, {0, "MFR_BIT_0", I}}}},
    {0x81, "STATUS_FANS_1_2", 10,
     {{{7, "FAN1_FAULT", F}, {6, "FAN2_FAULT", F}, {5, "FAN1_WARNING", W}, {4, "FAN2_WARNING", W},
       {3, "FAN1_SPEED_OVERRIDDEN", I}, {2, "FAN2_SPEED_OVERRIDDEN", I}, {1, "AIRFLOW_FAULT", F},
       {0, "AIRFLOW_WARNING", W}}}},
}};

bool readRegister(Ravlon& server, BusProtocol kind, std::uint8_t command, std::uint8_t address,
                  std::uint32_t& value) {
    return server.get_Data(kind, command, address, value) == Successful;
}

}  // namespace

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::Fault: return "fault";
        case Severity::Warning: return "warning";
        case Severity::Info: break;
    }
    return "info";
}

std::span<const FlagSpec> statusWordFlags() { return kWordFlags; }
std::span<const StatusRegisterSpec> statusDetailRegisters() { return kDetails; }

Severity StatusReport::worst() const {
    Severity worst = Severity::Info;
    for (const ActiveFlag& f : active) worst = std::max(worst, f.severity);
    return worst;
}

StatusReport readStatus(Ravlon& server, std::uint8_t address) {
    StatusReport report;
    std::uint32_t value = 0;
    if (readRegister(server, ReadWriteWord, kStatusWord, address, value)) {
        report.word = static_cast<std::uint16_t>(value);
    } else if (readRegister(server, ReadWriteByte, kStatusByte, address, value)) {
        report.word = static_cast<std::uint16_t>(value & 0xFF);
        report.byteOnly = true;
    }
    if (!report.word) return report;
    for (std::size_t i = 0; i < kDetails.size(); ++i) {
        if ((*report.word >> kDetails[i].summaryBit & 1) == 0) continue;
        if (readRegister(server, ReadWriteByte, kDetails[i].command, address, value)) {
            report.details.push_back({i, static_cast<std::uint8_t>(value)});
        }
    }
    decodeStatus(report);
    return report;
}

void decodeStatus(StatusReport& report) {
    report.active.clear();
    for (const DetailValue& d : report.details) {
        const StatusRegisterSpec& spec = kDetails[d.index];
        for (const FlagSpec& f : spec.flags) {
            if (!f.name.empty() && (d.value >> f.bit & 1)) {
                report.active.push_back({spec.name, f.name, f.severity});
            }
        }
    }
    if (!report.word) return;
    const std::string_view word = report.byteOnly ? "STATUS_BYTE" : "STATUS_WORD";
    for (const FlagSpec& f : kWordFlags) {
        if (*report.word >> f.bit & 1) report.active.push_back({word, f.name, f.severity});
    }
}

}  // namespace Korvane::Ravlon::serve
