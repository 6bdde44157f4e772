// The flags of the PMBus status registers, from the highest bit down.
#include <algorithm>
#include <array>

#include "ravlon/Pmbus.h"

// The rows name only the members that differ from the defaults in the type;
// the others take those defaults, which is what GCC's warning would flag.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace Korvane::Ravlon::pmbus {
namespace {

using S = Severity;

// STATUS_WORD; its low byte is STATUS_BYTE, so STATUS_BYTE's flags are the
// last eight of these.
constexpr StatusFlag kWord[] = {
    {.name = "VOUT", .mask = 0x8000, .severity = S::Summary, .detail = 0x7A},
    {.name = "IOUT_POUT", .mask = 0x4000, .severity = S::Summary, .detail = 0x7B},
    {.name = "INPUT", .mask = 0x2000, .severity = S::Summary, .detail = 0x7C},
    {.name = "MFR_SPECIFIC", .mask = 0x1000, .severity = S::Summary, .detail = 0x80},
    {.name = "POWER_GOOD#", .mask = 0x0800, .severity = S::Info},
    {.name = "FANS", .mask = 0x0400, .severity = S::Summary, .detail = 0x81},
    {.name = "OTHER", .mask = 0x0200, .severity = S::Summary, .detail = 0x7F},
    {.name = "UNKNOWN", .mask = 0x0100, .severity = S::Fault},
    {.name = "BUSY", .mask = 0x0080, .severity = S::Fault},
    {.name = "OFF", .mask = 0x0040, .severity = S::Info},
    {.name = "VOUT_OV_FAULT", .mask = 0x0020, .severity = S::Fault, .detail = 0x7A},
    {.name = "IOUT_OC_FAULT", .mask = 0x0010, .severity = S::Fault, .detail = 0x7B},
    {.name = "VIN_UV_FAULT", .mask = 0x0008, .severity = S::Fault, .detail = 0x7C},
    {.name = "TEMPERATURE", .mask = 0x0004, .severity = S::Summary, .detail = 0x7D},
    {.name = "CML", .mask = 0x0002, .severity = S::Summary, .detail = 0x7E},
    {.name = "NONE_OF_THE_ABOVE", .mask = 0x0001, .severity = S::Summary},
};

// The detail behind two STATUS_WORD flags, VOUT and VOUT_OV_FAULT, which both name 0x7A. Each mask
// is a single bit, so several rows can apply to one byte: 0x60 is an overvoltage and an
// undervoltage warning together. Rows without a severity take the type's default.
constexpr StatusFlag kVout[] = {
    {.name = "VOUT_OV_FAULT", .mask = 0x80},
    {.name = "VOUT_OV_WARNING", .mask = 0x40, .severity = S::Warning},
    {.name = "VOUT_UV_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "VOUT_UV_FAULT", .mask = 0x10},
    {.name = "VOUT_MAX_MIN_WARNING", .mask = 0x08, .severity = S::Warning},
    {.name = "TON_MAX_FAULT", .mask = 0x04},
    {.name = "TOFF_MAX_WARNING", .mask = 0x02, .severity = S::Warning},
    {.name = "VOUT_TRACKING_ERROR", .mask = 0x01},
};

// The detail of IOUT_POUT and IOUT_OC_FAULT in STATUS_WORD. The two lowest bits concern output
// power, not current. POWER_LIMITING is marked Info, so 0x84 holds one overcurrent fault and one
// plain notice.
constexpr StatusFlag kIout[] = {
    {.name = "IOUT_OC_FAULT", .mask = 0x80},
    {.name = "IOUT_OC_LV_FAULT", .mask = 0x40},
    {.name = "IOUT_OC_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "IOUT_UC_FAULT", .mask = 0x10},
    {.name = "CURRENT_SHARE_FAULT", .mask = 0x08},
    {.name = "POWER_LIMITING", .mask = 0x04, .severity = S::Info},
    {.name = "POUT_OP_FAULT", .mask = 0x02},
    {.name = "POUT_OP_WARNING", .mask = 0x01, .severity = S::Warning},
};

// The detail of INPUT and VIN_UV_FAULT in STATUS_WORD. The name VIN_UV_FAULT occurs in both tables
// with different masks, 0x0008 there and 0x10 here, where 0x08 is UNIT_OFF_LOW_INPUT. A flag is
// therefore identified by its register and mask together, not by its name.
constexpr StatusFlag kInput[] = {
    {.name = "VIN_OV_FAULT", .mask = 0x80},
    {.name = "VIN_OV_WARNING", .mask = 0x40, .severity = S::Warning},
    {.name = "VIN_UV_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "VIN_UV_FAULT", .mask = 0x10},
    {.name = "UNIT_OFF_LOW_INPUT", .mask = 0x08},
    {.name = "IIN_OC_FAULT", .mask = 0x04},
    {.name = "IIN_OC_WARNING", .mask = 0x02, .severity = S::Warning},
    {.name = "PIN_OP_WARNING", .mask = 0x01, .severity = S::Warning},
};

// Only the upper four bits have rows. A byte such as 0x81 yields OT_FAULT alone, and its lowest
// bit matches nothing, so code that must account for every set bit has to compare against the
// masks.
constexpr StatusFlag kTemperature[] = {
    {.name = "OT_FAULT", .mask = 0x80},
    {.name = "OT_WARNING", .mask = 0x40, .severity = S::Warning},
    {.name = "UT_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "UT_FAULT", .mask = 0x10},
};

constexpr StatusFlag kCml[] = {
    {.name = "INVALID_COMMAND", .mask = 0x80},    {.name = "INVALID_DATA", .mask = 0x40},
    {.name = "PEC_FAILED", .mask = 0x20},         {.name = "MEMORY_FAULT", .mask = 0x10},
    {.name = "PROCESSOR_FAULT", .mask = 0x08},    {.name = "COMMUNICATION_FAULT", .mask = 0x02},
    {.name = "MEMORY_LOGIC_FAULT", .mask = 0x01},
};

// The detail of OTHER in STATUS_WORD. The table starts at 0x20; bits 7 and 6 have no rows. The
// last row is Info because it tells who raised the alert first, not that something failed.
constexpr StatusFlag kOther[] = {
    {.name = "INPUT_A_FUSE_FAULT", .mask = 0x20},
    {.name = "INPUT_B_FUSE_FAULT", .mask = 0x10},
    {.name = "INPUT_A_ORING_FAULT", .mask = 0x08},
    {.name = "INPUT_B_ORING_FAULT", .mask = 0x04},
    {.name = "OUTPUT_ORING_FAULT", .mask = 0x02},
    {.name = "FIRST_TO_ASSERT_SMBALERT", .mask = 0x01, .severity = S::Info},
};

// The meaning of each bit is the manufacturer's; the standard counts any of
// them as a fault or warning.
constexpr StatusFlag kMfr[] = {
    {.name = "MFR_BIT_7", .mask = 0x80, .severity = S::Warning},
    {.name = "MFR_BIT_6", .mask = 0x40, .severity = S::Warning},
    {.name = "MFR_BIT_5", .mask = 0x20, .severity = S::Warning},
    {.name = "MFR_BIT_4", .mask = 0x10, .severity = S::Warning},
    {.name = "MFR_BIT_3", .mask = 0x08, .severity = S::Warning},
    {.name = "MFR_BIT_2", .mask = 0x04, .severity = S::Warning},
    {.name = "MFR_BIT_1", .mask = 0x02, .severity = S::Warning},
    {.name = "MFR_BIT_0", .mask = 0x01, .severity = S::Warning},
};

// The fans take turns: fan 1 has 0x80, 0x20 and 0x08, fan 2 has 0x40, 0x10 and 0x04. So 0xA0 is a
// fault and a warning of fan 1, not one of each fan. The two lowest bits concern the airflow.
constexpr StatusFlag kFans12[] = {
    {.name = "FAN_1_FAULT", .mask = 0x80},
    {.name = "FAN_2_FAULT", .mask = 0x40},
    {.name = "FAN_1_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "FAN_2_WARNING", .mask = 0x10, .severity = S::Warning},
    {.name = "FAN_1_OVERRIDDEN", .mask = 0x08, .severity = S::Info},
    {.name = "FAN_2_OVERRIDDEN", .mask = 0x04, .severity = S::Info},
    {.name = "AIRFLOW_FAULT", .mask = 0x02},
    {.name = "AIRFLOW_WARNING", .mask = 0x01, .severity = S::Warning},
};

// The same layout for fans 3 and 4, without the airflow bits. FANS in STATUS_WORD names only 0x81
// as its detail, so following the detail codes does not lead to this register; it has to be read
// in its own right.
constexpr StatusFlag kFans34[] = {
    {.name = "FAN_3_FAULT", .mask = 0x80},
    {.name = "FAN_4_FAULT", .mask = 0x40},
    {.name = "FAN_3_WARNING", .mask = 0x20, .severity = S::Warning},
    {.name = "FAN_4_WARNING", .mask = 0x10, .severity = S::Warning},
    {.name = "FAN_3_OVERRIDDEN", .mask = 0x08, .severity = S::Info},
    {.name = "FAN_4_OVERRIDDEN", .mask = 0x04, .severity = S::Info},
};

// Skips the eight rows for the high byte, 0x8000 down to 0x0100, and starts at BUSY (0x0080). A
// row added to or removed from that upper half shifts the start, so the 8 must change with it.
constexpr std::span<const StatusFlag> kByte = std::span<const StatusFlag>(kWord).subspan(8);

// Every detail code in kWord has its row here; a new one needs a row too, or statusRegister()
// returns null for it. STATUS_WORD alone is marked as a word. The flag spans point into the static
// tables above, so nothing is copied.
constexpr StatusRegister kRegisters[] = {
    {.code = 0x78, .name = "STATUS_BYTE", .flags = kByte},
    {.code = 0x79, .name = "STATUS_WORD", .word = true, .flags = kWord},
    {.code = 0x7A, .name = "STATUS_VOUT", .flags = kVout},
    {.code = 0x7B, .name = "STATUS_IOUT", .flags = kIout},
    {.code = 0x7C, .name = "STATUS_INPUT", .flags = kInput},
    {.code = 0x7D, .name = "STATUS_TEMPERATURE", .flags = kTemperature},
    {.code = 0x7E, .name = "STATUS_CML", .flags = kCml},
    {.code = 0x7F, .name = "STATUS_OTHER", .flags = kOther},
    {.code = 0x80, .name = "STATUS_MFR_SPECIFIC", .flags = kMfr},
    {.code = 0x81, .name = "STATUS_FANS_1_2", .flags = kFans12},
    {.code = 0x82, .name = "STATUS_FANS_3_4", .flags = kFans34},
};

}  // namespace

// The span views a static constant table and stays valid for the whole run.
std::span<const StatusRegister> statusRegisters() { return kRegisters; }

// Finds the row by its code, not by its position, so the order of the table does not matter here.
// 0x7D, the detail of TEMPERATURE, gives STATUS_TEMPERATURE; a code without a row, such as 0x77,
// gives null, which the caller must check.
const StatusRegister* statusRegister(std::uint8_t code) {
    const auto it = std::find_if(std::begin(kRegisters), std::end(kRegisters),
                                 [code](const StatusRegister& r) { return r.code == code; });
    // The address of the table's own row, not of a copy; the caller must not free it.
    return it != std::end(kRegisters) ? &*it : nullptr;
}

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::Fault: return "fault";
        case Severity::Warning: return "warning";
        case Severity::Info: return "info";
        case Severity::Summary: return "summary";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace Korvane::Ravlon::pmbus
