// The standard PMBus commands as one table, and lookup in it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

#include "ravlon/Pmbus.h"

// The rows name only the members that differ from the defaults in the type;
// the others take those defaults, which is what GCC's warning would flag.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace Korvane::Ravlon::pmbus {
namespace {

using T = Transaction;
using F = DataFormat;
using A = Access;

// Commands by code. Numeric commands that a device may also answer in the
// direct format are listed in the format the standard gives by default.
constexpr Command kStandard[] = {
    {.code = 0x00, .name = "PAGE", .transaction = T::Byte},
    {.code = 0x01, .name = "OPERATION", .transaction = T::Byte},
    {.code = 0x02, .name = "ON_OFF_CONFIG", .transaction = T::Byte},
    {.code = 0x03,
     .name = "CLEAR_FAULTS",
     .transaction = T::SendByte,
     .format = F::None,
     .access = A::Send},
    {.code = 0x04, .name = "PHASE", .transaction = T::Byte},
    {.code = 0x05,
     .name = "PAGE_PLUS_WRITE",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Write},
    {.code = 0x06,
     .name = "PAGE_PLUS_READ",
     .transaction = T::BlockProcessCall,
     .format = F::Block},
    {.code = 0x07, .name = "ZONE_CONFIG", .transaction = T::Word},
    {.code = 0x08, .name = "ZONE_ACTIVE", .transaction = T::Word},
    {.code = 0x10, .name = "WRITE_PROTECT", .transaction = T::Byte},
    {.code = 0x11,
     .name = "STORE_DEFAULT_ALL",
     .transaction = T::SendByte,
     .format = F::None,
     .access = A::Send},
    {.code = 0x12,
     .name = "RESTORE_DEFAULT_ALL",
     .transaction = T::SendByte,
     .format = F::None,
     .access = A::Send},
    {.code = 0x13, .name = "STORE_DEFAULT_CODE", .transaction = T::Byte, .access = A::Write},
    {.code = 0x14, .name = "RESTORE_DEFAULT_CODE", .transaction = T::Byte, .access = A::Write},
    {.code = 0x15,
     .name = "STORE_USER_ALL",
     .transaction = T::SendByte,
     .format = F::None,
     .access = A::Send},
    {.code = 0x16,
     .name = "RESTORE_USER_ALL",
     .transaction = T::SendByte,
     .format = F::None,
     .access = A::Send},
    {.code = 0x17, .name = "STORE_USER_CODE", .transaction = T::Byte, .access = A::Write},
    {.code = 0x18, .name = "RESTORE_USER_CODE", .transaction = T::Byte, .access = A::Write},
    {.code = 0x19, .name = "CAPABILITY", .transaction = T::Byte, .access = A::Read},
    {.code = 0x1A, .name = "QUERY", .transaction = T::BlockProcessCall},
    {.code = 0x1B, .name = "SMBALERT_MASK", .transaction = T::Word},
    {.code = 0x20, .name = "VOUT_MODE", .transaction = T::Byte},
    {.code = 0x21, .name = "VOUT_COMMAND", .format = F::Vout, .unit = "V"},
    {.code = 0x22, .name = "VOUT_TRIM", .format = F::Vout, .unit = "V", .signedMantissa = true},
    {.code = 0x23,
     .name = "VOUT_CAL_OFFSET",
     .format = F::Vout,
     .unit = "V",
     .signedMantissa = true},
    {.code = 0x24, .name = "VOUT_MAX", .format = F::Vout, .unit = "V"},
    {.code = 0x25, .name = "VOUT_MARGIN_HIGH", .format = F::Vout, .unit = "V"},
    {.code = 0x26, .name = "VOUT_MARGIN_LOW", .format = F::Vout, .unit = "V"},
    {.code = 0x27, .name = "VOUT_TRANSITION_RATE", .format = F::Linear11, .unit = "mV/us"},
    {.code = 0x28, .name = "VOUT_DROOP", .format = F::Linear11, .unit = "mV/A"},
    {.code = 0x29, .name = "VOUT_SCALE_LOOP", .format = F::Linear11},
    {.code = 0x2A, .name = "VOUT_SCALE_MONITOR", .format = F::Linear11},
    {.code = 0x2B, .name = "VOUT_MIN", .format = F::Vout, .unit = "V"},
    {.code = 0x30,
     .name = "COEFFICIENTS",
     .transaction = T::BlockProcessCall,
     .format = F::Block,
     .access = A::Read},
    {.code = 0x31, .name = "POUT_MAX", .format = F::Linear11, .unit = "W"},
    {.code = 0x32, .name = "MAX_DUTY", .format = F::Linear11, .unit = "%"},
    {.code = 0x33, .name = "FREQUENCY_SWITCH", .format = F::Linear11, .unit = "kHz"},
    {.code = 0x34, .name = "POWER_MODE", .transaction = T::Byte},
    {.code = 0x35, .name = "VIN_ON", .format = F::Linear11, .unit = "V"},
    {.code = 0x36, .name = "VIN_OFF", .format = F::Linear11, .unit = "V"},
    {.code = 0x37, .name = "INTERLEAVE"},
    {.code = 0x38, .name = "IOUT_CAL_GAIN", .format = F::Linear11, .unit = "mOhm"},
    {.code = 0x39, .name = "IOUT_CAL_OFFSET", .format = F::Linear11, .unit = "A"},
    {.code = 0x3A, .name = "FAN_CONFIG_1_2", .transaction = T::Byte},
    {.code = 0x3B, .name = "FAN_COMMAND_1", .format = F::Linear11},
    {.code = 0x3C, .name = "FAN_COMMAND_2", .format = F::Linear11},
    {.code = 0x3D, .name = "FAN_CONFIG_3_4", .transaction = T::Byte},
    {.code = 0x3E, .name = "FAN_COMMAND_3", .format = F::Linear11},
    {.code = 0x3F, .name = "FAN_COMMAND_4", .format = F::Linear11},
    {.code = 0x40, .name = "VOUT_OV_FAULT_LIMIT", .format = F::Vout, .unit = "V"},
    {.code = 0x41, .name = "VOUT_OV_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x42, .name = "VOUT_OV_WARN_LIMIT", .format = F::Vout, .unit = "V"},
    {.code = 0x43, .name = "VOUT_UV_WARN_LIMIT", .format = F::Vout, .unit = "V"},
    {.code = 0x44, .name = "VOUT_UV_FAULT_LIMIT", .format = F::Vout, .unit = "V"},
    {.code = 0x45, .name = "VOUT_UV_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x46, .name = "IOUT_OC_FAULT_LIMIT", .format = F::Linear11, .unit = "A"},
    {.code = 0x47, .name = "IOUT_OC_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x48, .name = "IOUT_OC_LV_FAULT_LIMIT", .format = F::Vout, .unit = "V"},
    {.code = 0x49, .name = "IOUT_OC_LV_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x4A, .name = "IOUT_OC_WARN_LIMIT", .format = F::Linear11, .unit = "A"},
    {.code = 0x4B, .name = "IOUT_UC_FAULT_LIMIT", .format = F::Linear11, .unit = "A"},
    {.code = 0x4C, .name = "IOUT_UC_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x4F, .name = "OT_FAULT_LIMIT", .format = F::Linear11, .unit = "C"},
    {.code = 0x50, .name = "OT_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x51, .name = "OT_WARN_LIMIT", .format = F::Linear11, .unit = "C"},
    {.code = 0x52, .name = "UT_WARN_LIMIT", .format = F::Linear11, .unit = "C"},
    {.code = 0x53, .name = "UT_FAULT_LIMIT", .format = F::Linear11, .unit = "C"},
    {.code = 0x54, .name = "UT_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x55, .name = "VIN_OV_FAULT_LIMIT", .format = F::Linear11, .unit = "V"},
    {.code = 0x56, .name = "VIN_OV_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x57, .name = "VIN_OV_WARN_LIMIT", .format = F::Linear11, .unit = "V"},
    {.code = 0x58, .name = "VIN_UV_WARN_LIMIT", .format = F::Linear11, .unit = "V"},
    {.code = 0x59, .name = "VIN_UV_FAULT_LIMIT", .format = F::Linear11, .unit = "V"},
    {.code = 0x5A, .name = "VIN_UV_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x5B, .name = "IIN_OC_FAULT_LIMIT", .format = F::Linear11, .unit = "A"},
    {.code = 0x5C, .name = "IIN_OC_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x5D, .name = "IIN_OC_WARN_LIMIT", .format = F::Linear11, .unit = "A"},
    {.code = 0x5E, .name = "POWER_GOOD_ON", .format = F::Vout, .unit = "V"},
    {.code = 0x5F, .name = "POWER_GOOD_OFF", .format = F::Vout, .unit = "V"},
    {.code = 0x60, .name = "TON_DELAY", .format = F::Linear11, .unit = "ms"},
    {.code = 0x61, .name = "TON_RISE", .format = F::Linear11, .unit = "ms"},
    {.code = 0x62, .name = "TON_MAX_FAULT_LIMIT", .format = F::Linear11, .unit = "ms"},
    {.code = 0x63, .name = "TON_MAX_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x64, .name = "TOFF_DELAY", .format = F::Linear11, .unit = "ms"},
    {.code = 0x65, .name = "TOFF_FALL", .format = F::Linear11, .unit = "ms"},
    {.code = 0x66, .name = "TOFF_MAX_WARN_LIMIT", .format = F::Linear11, .unit = "ms"},
    {.code = 0x68, .name = "POUT_OP_FAULT_LIMIT", .format = F::Linear11, .unit = "W"},
    {.code = 0x69, .name = "POUT_OP_FAULT_RESPONSE", .transaction = T::Byte},
    {.code = 0x6A, .name = "POUT_OP_WARN_LIMIT", .format = F::Linear11, .unit = "W"},
    {.code = 0x6B, .name = "PIN_OP_WARN_LIMIT", .format = F::Linear11, .unit = "W"},
    {.code = 0x78, .name = "STATUS_BYTE", .transaction = T::Byte, .format = F::Status},
    {.code = 0x79, .name = "STATUS_WORD", .format = F::Status},
    {.code = 0x7A, .name = "STATUS_VOUT", .transaction = T::Byte, .format = F::Status},
    {.code = 0x7B, .name = "STATUS_IOUT", .transaction = T::Byte, .format = F::Status},
    {.code = 0x7C, .name = "STATUS_INPUT", .transaction = T::Byte, .format = F::Status},
    {.code = 0x7D, .name = "STATUS_TEMPERATURE", .transaction = T::Byte, .format = F::Status},
    {.code = 0x7E, .name = "STATUS_CML", .transaction = T::Byte, .format = F::Status},
    {.code = 0x7F, .name = "STATUS_OTHER", .transaction = T::Byte, .format = F::Status},
    {.code = 0x80, .name = "STATUS_MFR_SPECIFIC", .transaction = T::Byte, .format = F::Status},
    {.code = 0x81, .name = "STATUS_FANS_1_2", .transaction = T::Byte, .format = F::Status},
    {.code = 0x82, .name = "STATUS_FANS_3_4", .transaction = T::Byte, .format = F::Status},
    {.code = 0x86,
     .name = "READ_EIN",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0x87,
     .name = "READ_EOUT",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0x88, .name = "READ_VIN", .format = F::Linear11, .unit = "V", .access = A::Read},
    {.code = 0x89, .name = "READ_IIN", .format = F::Linear11, .unit = "A", .access = A::Read},
    {.code = 0x8A, .name = "READ_VCAP", .format = F::Linear11, .unit = "V", .access = A::Read},
    {.code = 0x8B, .name = "READ_VOUT", .format = F::Vout, .unit = "V", .access = A::Read},
    {.code = 0x8C, .name = "READ_IOUT", .format = F::Linear11, .unit = "A", .access = A::Read},
    {.code = 0x8D,
     .name = "READ_TEMPERATURE_1",
     .format = F::Linear11,
     .unit = "C",
     .access = A::Read},
    {.code = 0x8E,
     .name = "READ_TEMPERATURE_2",
     .format = F::Linear11,
     .unit = "C",
     .access = A::Read},
    {.code = 0x8F,
     .name = "READ_TEMPERATURE_3",
     .format = F::Linear11,
     .unit = "C",
     .access = A::Read},
    {.code = 0x90,
     .name = "READ_FAN_SPEED_1",
     .format = F::Linear11,
     .unit = "RPM",
     .access = A::Read},
    {.code = 0x91,
     .name = "READ_FAN_SPEED_2",
     .format = F::Linear11,
     .unit = "RPM",
     .access = A::Read},
    {.code = 0x92,
     .name = "READ_FAN_SPEED_3",
     .format = F::Linear11,
     .unit = "RPM",
     .access = A::Read},
    {.code = 0x93,
     .name = "READ_FAN_SPEED_4",
     .format = F::Linear11,
     .unit = "RPM",
     .access = A::Read},
    {.code = 0x94,
     .name = "READ_DUTY_CYCLE",
     .format = F::Linear11,
     .unit = "%",
     .access = A::Read},
    {.code = 0x95,
     .name = "READ_FREQUENCY",
     .format = F::Linear11,
     .unit = "kHz",
     .access = A::Read},
    {.code = 0x96, .name = "READ_POUT", .format = F::Linear11, .unit = "W", .access = A::Read},
    {.code = 0x97, .name = "READ_PIN", .format = F::Linear11, .unit = "W", .access = A::Read},
    {.code = 0x98, .name = "PMBUS_REVISION", .transaction = T::Byte, .access = A::Read},
    {.code = 0x99, .name = "MFR_ID", .transaction = T::Block, .format = F::Text},
    {.code = 0x9A, .name = "MFR_MODEL", .transaction = T::Block, .format = F::Text},
    {.code = 0x9B, .name = "MFR_REVISION", .transaction = T::Block, .format = F::Text},
    {.code = 0x9C, .name = "MFR_LOCATION", .transaction = T::Block, .format = F::Text},
    {.code = 0x9D, .name = "MFR_DATE", .transaction = T::Block, .format = F::Text},
    {.code = 0x9E, .name = "MFR_SERIAL", .transaction = T::Block, .format = F::Text},
    {.code = 0x9F,
     .name = "APP_PROFILE_SUPPORT",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0xA0, .name = "MFR_VIN_MIN", .format = F::Linear11, .unit = "V", .access = A::Read},
    {.code = 0xA1, .name = "MFR_VIN_MAX", .format = F::Linear11, .unit = "V", .access = A::Read},
    {.code = 0xA2, .name = "MFR_IIN_MAX", .format = F::Linear11, .unit = "A", .access = A::Read},
    {.code = 0xA3, .name = "MFR_PIN_MAX", .format = F::Linear11, .unit = "W", .access = A::Read},
    {.code = 0xA4, .name = "MFR_VOUT_MIN", .format = F::Vout, .unit = "V", .access = A::Read},
    {.code = 0xA5, .name = "MFR_VOUT_MAX", .format = F::Vout, .unit = "V", .access = A::Read},
    {.code = 0xA6, .name = "MFR_IOUT_MAX", .format = F::Linear11, .unit = "A", .access = A::Read},
    {.code = 0xA7, .name = "MFR_POUT_MAX", .format = F::Linear11, .unit = "W", .access = A::Read},
    {.code = 0xA8,
     .name = "MFR_TAMBIENT_MAX",
     .format = F::Linear11,
     .unit = "C",
     .access = A::Read},
    {.code = 0xA9,
     .name = "MFR_TAMBIENT_MIN",
     .format = F::Linear11,
     .unit = "C",
     .access = A::Read},
    {.code = 0xAA,
     .name = "MFR_EFFICIENCY_LL",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0xAB,
     .name = "MFR_EFFICIENCY_HL",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0xAC, .name = "MFR_PIN_ACCURACY", .transaction = T::Byte, .access = A::Read},
    {.code = 0xAD,
     .name = "IC_DEVICE_ID",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0xAE,
     .name = "IC_DEVICE_REV",
     .transaction = T::Block,
     .format = F::Block,
     .access = A::Read},
    {.code = 0xB0, .name = "USER_DATA_00", .transaction = T::Block, .format = F::Block},
    {.code = 0xB1, .name = "USER_DATA_01", .transaction = T::Block, .format = F::Block},
    {.code = 0xB2, .name = "USER_DATA_02", .transaction = T::Block, .format = F::Block},
    {.code = 0xB3, .name = "USER_DATA_03", .transaction = T::Block, .format = F::Block},
    {.code = 0xB4, .name = "USER_DATA_04", .transaction = T::Block, .format = F::Block},
    {.code = 0xB5, .name = "USER_DATA_05", .transaction = T::Block, .format = F::Block},
    {.code = 0xB6, .name = "USER_DATA_06", .transaction = T::Block, .format = F::Block},
    {.code = 0xB7, .name = "USER_DATA_07", .transaction = T::Block, .format = F::Block},
    {.code = 0xB8, .name = "USER_DATA_08", .transaction = T::Block, .format = F::Block},
    {.code = 0xB9, .name = "USER_DATA_09", .transaction = T::Block, .format = F::Block},
    {.code = 0xBA, .name = "USER_DATA_10", .transaction = T::Block, .format = F::Block},
    {.code = 0xBB, .name = "USER_DATA_11", .transaction = T::Block, .format = F::Block},
    {.code = 0xBC, .name = "USER_DATA_12", .transaction = T::Block, .format = F::Block},
    {.code = 0xBD, .name = "USER_DATA_13", .transaction = T::Block, .format = F::Block},
    {.code = 0xBE, .name = "USER_DATA_14", .transaction = T::Block, .format = F::Block},
    {.code = 0xBF, .name = "USER_DATA_15", .transaction = T::Block, .format = F::Block},
    {.code = 0xC0, .name = "MFR_MAX_TEMP_1", .format = F::Linear11, .unit = "C"},
    {.code = 0xC1, .name = "MFR_MAX_TEMP_2", .format = F::Linear11, .unit = "C"},
    {.code = 0xC2, .name = "MFR_MAX_TEMP_3", .format = F::Linear11, .unit = "C"},
    {.code = 0xFE, .name = "MFR_SPECIFIC_COMMAND_EXT", .transaction = T::Unknown},
    {.code = 0xFF, .name = "PMBUS_COMMAND_EXT", .transaction = T::Unknown},
};
// Counts each row above, including the two extended codes 0xFE and 0xFF. Deriving it from the
// table means that a new row resizes kAll without any other edit.
constexpr std::size_t kStandardCount = std::size(kStandard);

// The manufacturer-specific codes: names built at compile time.
constexpr std::uint8_t kMfrFirst = 0xD0;
// The range 0xD0 to 0xFD with both ends included, so 0xFD - 0xD0 + 1 = 46 codes. 0xFE and 0xFF are
// left out because they have rows of their own in kStandard.
constexpr std::size_t kMfrCount = 0xFD - kMfrFirst + 1;
constexpr std::string_view kMfrPrefix = "MFR_SPECIFIC_";
// The prefix has 13 characters and the code adds two hex digits, so each name is exactly 15
// characters long. No room is kept for a terminating zero, so these names must be passed on with
// their length, never as C strings.
constexpr std::size_t kMfrNameLength = kMfrPrefix.size() + 2;

// Holds the characters of the generated names. It has to be an object at namespace scope, because
// the Command rows in kAll keep only string_views into it; characters built inside kAll's own
// initialiser would be gone once that lambda returned.
constexpr auto kMfrNames = [] {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<std::array<char, kMfrNameLength>, kMfrCount> names{};
    for (std::size_t i = 0; i < kMfrCount; ++i) {
        // Fills the first 13 characters; the last two, still zero from the initialisation, are
        // written just below.
        std::copy(kMfrPrefix.begin(), kMfrPrefix.end(), names[i].begin());
        const auto code = static_cast<unsigned>(kMfrFirst + i);
        // The high digit, then the low one: code 0xD7 gives hex[13] = 'D' and hex[7] = '7', so the
        // name ends up as MFR_SPECIFIC_D7. The code stays at or below 0xFD, so both indexes stay
        // within the 16 digits.
        names[i][kMfrNameLength - 2] = hex[code >> 4];
        names[i][kMfrNameLength - 1] = hex[code & 0xF];
    }
    return names;
}();

// Joins three runs into one array in ascending code order: the standard rows below 0xD0, the 46
// generated rows, then the standard rows from 0xD0 up. The lookups and the list of names below
// read this array, not kStandard, so a command missing here is unknown to all of them. It is built
// during compilation, so a write past its end would be a compile error.
constexpr auto kAll = [] {
    std::array<Command, kStandardCount + kMfrCount> all{};
    std::size_t n = 0;
    for (const Command& c : kStandard) {
        // Stopping at the first high code relies on kStandard being in code order. A row below
        // 0xD0 placed after 0xFE would be skipped here and by the last loop too, and a slot at the
        // end of the array would stay unfilled.
        if (c.code >= kMfrFirst) break;  // the extended-command codes go last
        all[n++] = c;
    }
    // A standard row with a code from 0xD0 to 0xFD would not replace the generated row for that
    // code. The last loop would add it after 0xFD, and the order check below would then stop the
    // build.
    for (std::size_t i = 0; i < kMfrCount; ++i) {
        // The view takes its length explicitly because the characters have no terminator. Only the
        // code, name and transaction are set; the transaction is Unknown since the table cannot
        // tell how a manufacturer's command is transferred, and the other members keep the type's
        // defaults.
        all[n++] = {.code = static_cast<std::uint8_t>(kMfrFirst + i),
                    .name = std::string_view(kMfrNames[i].data(), kMfrNameLength),
                    .transaction = T::Unknown};
    }
    // Picks up the rows that the first loop stopped at, here 0xFE and 0xFF. It scans the whole
    // table again and filters by code, so it needs no index carried over from the first loop.
    for (const Command& c : kStandard) {
        if (c.code >= kMfrFirst) all[n++] = c;
    }
    // With kStandard in order, each of its rows has been copied exactly once, by the first loop or
    // the last, so n has reached the array's size and no slot is left at its initial value.
    return all;
}();

// commandByCode searches by halves, which gives wrong answers on an unsorted array. A row put in
// the wrong place therefore fails the build here instead of making a lookup miss at run time.
static_assert(std::is_sorted(kAll.begin(), kAll.end(),
                             [](const Command& a, const Command& b) { return a.code < b.code; }));
// In a sorted array equal codes stand next to each other, so comparing neighbours is enough to
// find a duplicate. Together with the check above, this makes the codes strictly increasing, and
// each code has at most one row.
static_assert(std::adjacent_find(kAll.begin(), kAll.end(), [](const Command& a, const Command& b) {
                  return a.code == b.code;
              }) == kAll.end());

// The names alone, in the order of kAll, because closestName takes a span of string_views and
// cannot walk Command rows. Keeping the order matters: it decides which name wins when two are
// equally close.
constexpr auto kNames = [] {
    std::array<std::string_view, kAll.size()> names{};
    for (std::size_t i = 0; i < kAll.size(); ++i) names[i] = kAll[i].name;
    return names;
}();

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, and a plain char holding a byte above 0x7F may be negative.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Compares whole names without regard to case. The sizes must be compared first: this form of
// std::equal takes no end for b and would read past it if a were longer.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

// Edit distance (insertions, deletions, substitutions, case ignored), given up
// beyond `limit`; names are short, so one row on the stack serves.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
    // Bounds the stack array below. The row needs one cell more than the longest b, because column
    // 0 stands for the empty prefix.
    constexpr std::size_t kLongest = 48;
    // Text beyond the bound is reported as too far away, not measured, so even two identical
    // strings of 49 characters count as different. limit + 1 is the answer for "not close enough"
    // throughout this function.
    if (a.size() > kLongest || b.size() > kLongest) return limit + 1;
    std::array<std::size_t, kLongest + 1> row{};
    // The starting row: turning an empty string into the first j characters of b takes j
    // insertions. If a is empty the main loop does not run, and the result is simply b's length.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // With a single row, each cell is overwritten while its old value is still needed by the
        // cell to its right. `diagonal` carries that old value, the distance between the two
        // prefixes that are one character shorter.
        std::size_t diagonal = row[0];
        // Column 0 compares the first i characters of a with nothing, which costs i deletions.
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the next statement overwrites it; it becomes the diagonal for the next
            // column.
            const std::size_t above = row[j];
            // The cheapest of three ways to get here: drop a character of a (row[j] still holds
            // the previous row), insert one of b (row[j - 1] is already the new row), or pair the
            // two characters, which is free when they match. For "VIN" against "VON" the pairings
            // cost 0, 1 and 0, which gives a distance of 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        // A row's smallest value never falls from one row to the next, so once it is over the
        // limit the final distance must be over it as well, and the remaining rows can be skipped.
        if (best > limit) return limit + 1;
    }
    // This can still be above the limit, because the early exit looks at the best cell of a row
    // and not at the last one. "A" against "ABCDE" with limit 1 returns 4. Callers must compare
    // the result, not assume that it is within the limit.
    return row[b.size()];
}

}  // namespace

// The span covers kAll, the merged table in ascending code order, generated rows included. The
// array is static, so the span and pointers into it stay valid for the whole run.
std::span<const Command> commands() { return kAll; }

// The returned views refer to string literals and never expire. The switch has no default, so a
// compiler with switch warnings on can point out an enumerator added without a name here.
std::string_view transactionName(Transaction t) {
    switch (t) {
        case T::SendByte: return "send_byte";
        case T::Byte: return "byte";
        case T::Word: return "word";
        case T::Block: return "block";
        case T::BlockProcessCall: return "block_process_call";
        // Leaves the switch to share the final return with values that match no enumerator, such
        // as one cast from a bad integer.
        case T::Unknown: break;
    }
    return "unknown";
}

// Each enumerator listed returns from inside the switch. Only a value outside them reaches the
// last line, where it reads as "raw", the same text as F::Raw.
std::string_view formatName(DataFormat f) {
    switch (f) {
        case F::None: return "none";
        case F::Linear11: return "linear11";
        case F::Vout: return "vout";
        case F::Direct: return "direct";
        case F::Raw: return "raw";
        case F::Block: return "block";
        case F::Text: return "text";
        case F::Status: return "status";
    }
    return "raw";
}

// A value that matches none of the cases reads as "rw", so that text alone does not prove that the
// value was A::ReadWrite.
std::string_view accessName(Access a) {
    switch (a) {
        case A::ReadWrite: return "rw";
        case A::Read: return "r";
        case A::Write: return "w";
        case A::Send: return "send";
    }
    return "rw";
}

// Finds the first row whose code is not below the one asked for, by binary search. The result
// points into the static table: the caller does not own it, and it stays valid. Null means that
// the table has no row for the code.
const Command* commandByCode(std::uint8_t code) {
    const auto it = std::lower_bound(kAll.begin(), kAll.end(), code,
                                     [](const Command& c, std::uint8_t v) { return c.code < v; });
    // The search stops at the next higher code when there is a gap, so the code must be compared
    // again: 0x09 is not listed, the search lands on WRITE_PROTECT at 0x10, and the answer is
    // null. The end test has to come first, since the end iterator must not be dereferenced.
    return it != kAll.end() && it->code == code ? &*it : nullptr;
}

// A linear search, because the table is ordered by code and not by name. The whole name must match
// apart from case: "read_vout" finds READ_VOUT, while "READ_VOU" finds nothing and is a matter for
// closestCommandName. Null means no match.
const Command* commandByName(std::string_view name) {
    const auto it = std::find_if(kAll.begin(), kAll.end(),
                                 [name](const Command& c) { return sameName(c.name, name); });
    return it != kAll.end() ? &*it : nullptr;
}

// Suggests a command for a mistyped name, with generated names such as MFR_SPECIFIC_D0 among the
// candidates. The result is empty when no name is close enough, so callers must test it before
// they show it.
std::string_view closestCommandName(std::string_view name) { return closestName(name, kNames); }

std::string_view closestName(std::string_view name, std::span<const std::string_view> candidates) {
    // Nothing was typed, so there is nothing to resemble. Without this, a candidate of one
    // character would count as close to the empty name.
    if (name.empty()) return {};
    // Allows about one error for each three characters, but at least one and at most three: "PAGE"
    // (4) allows 1, "READ_VIN" (8) allows 2, and names of nine characters or more allow 3. A fixed
    // limit of 3 would let short names match almost anything.
    const std::size_t limit = std::clamp<std::size_t>(name.size() / 3, 1, 3);
    std::string_view best;
    // Starts one above the limit, so that the comparison in the loop also rejects candidates which
    // are too far away; editDistance returns at least this much for those.
    std::size_t bestDistance = limit + 1;
    for (const std::string_view candidate : candidates) {
        const std::size_t d = editDistance(name, candidate, limit);
        // Strictly less, so the first of several equally close candidates is kept. "READ_XIN" is
        // one letter away from READ_EIN, READ_VIN, READ_IIN and READ_PIN; among the command names
        // READ_EIN wins, as it has the lowest code.
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // A view of the winning candidate's own characters, not a copy, so it lives only as long as
    // the text behind `candidates`. It is empty when no candidate came within the limit.
    return best;
}

}  // namespace Korvane::Ravlon::pmbus
