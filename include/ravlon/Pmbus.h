// The PMBus vocabulary: the standard commands, the status registers' flags,
// and the numeric data formats a command's word can carry.
//
// Everything here is plain data and pure functions: no bus access, no
// allocation, no exception. The command table is the one description of the
// standard commands that the tool, the Python package and the dashboard read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ravlon/Export.h"

namespace Korvane::Ravlon::pmbus {

// How a command travels on the bus.
enum class Transaction : std::uint8_t {
    SendByte,          // the command code alone
    Byte,              // read/write byte
    Word,              // read/write word
    Block,             // block read/write, count byte first
    BlockProcessCall,  // block write, then block read, one transaction
    Unknown,           // manufacturer-specific: the caller names the kind
};

// How a command's data is to be understood.
enum class DataFormat : std::uint8_t {
    None,      // no data (send byte)
    Linear11,  // 5-bit exponent, 11-bit mantissa
    Vout,      // the output-voltage format that VOUT_MODE selects
    Direct,    // m, b, R coefficients
    Raw,       // a bit field or code, shown as is
    Block,     // bytes
    Text,      // bytes that hold ASCII text
    Status,    // a status register: see statusRegister()
};

enum class Access : std::uint8_t {
    ReadWrite,
    Read,
    Write,
    Send,  // send byte: no data either way
};

struct Command {
    std::uint8_t code = 0;
    std::string_view name;
    Transaction transaction = Transaction::Word;
    DataFormat format = DataFormat::Raw;
    std::string_view unit;  // "V", "A", "W", "C", "ms", ...; empty when none
    Access access = Access::ReadWrite;
    // A VOUT-format offset (VOUT_TRIM, VOUT_CAL_OFFSET): the mantissa is two's
    // complement, where every other VOUT value is unsigned.
    bool signedMantissa = false;
};

// OPERATION's bits: bit 7 turns the output on, bits 5..4 choose the margin
// (00 nominal, 01 low, 10 high), bits 3..2 how a margin treats faults (10: act
// on them).
inline constexpr std::uint8_t kOperationOn = 0x80;
inline constexpr std::uint8_t kOperationMarginBits = 0x30;
inline constexpr std::uint8_t kOperationMarginLow = 0x10;
inline constexpr std::uint8_t kOperationMarginHigh = 0x20;
inline constexpr std::uint8_t kOperationFaultBits = 0x0C;
inline constexpr std::uint8_t kOperationActOnFaults = 0x08;

// The codes of the commands that the library, the tool and the dashboard
// name in their own code, each that of the command table's entry of its name
// (PAGE, OPERATION, ...): the one place these codes are written.
inline constexpr std::uint8_t kPage = 0x00;
inline constexpr std::uint8_t kOperation = 0x01;
inline constexpr std::uint8_t kClearFaults = 0x03;
inline constexpr std::uint8_t kPagePlusWrite = 0x05;
inline constexpr std::uint8_t kPagePlusRead = 0x06;
inline constexpr std::uint8_t kQuery = 0x1A;
inline constexpr std::uint8_t kSmbalertMask = 0x1B;
inline constexpr std::uint8_t kVoutMode = 0x20;
inline constexpr std::uint8_t kVoutCommand = 0x21;
inline constexpr std::uint8_t kVoutMax = 0x24;
inline constexpr std::uint8_t kCoefficients = 0x30;
inline constexpr std::uint8_t kStatusByte = 0x78;
inline constexpr std::uint8_t kStatusWord = 0x79;
inline constexpr std::uint8_t kStatusCml = 0x7E;
inline constexpr std::uint8_t kReadVout = 0x8B;
inline constexpr std::uint8_t kOnOffConfig = 0x02;
inline constexpr std::uint8_t kWriteProtect = 0x10;
inline constexpr std::uint8_t kStoreUserAll = 0x15;
inline constexpr std::uint8_t kRestoreUserAll = 0x16;
inline constexpr std::uint8_t kCapability = 0x19;
inline constexpr std::uint8_t kVoutMarginHigh = 0x25;
inline constexpr std::uint8_t kVoutMarginLow = 0x26;
inline constexpr std::uint8_t kVoutMin = 0x2B;
inline constexpr std::uint8_t kPmbusRevision = 0x98;
inline constexpr std::uint8_t kMfrId = 0x99;
inline constexpr std::uint8_t kMfrModel = 0x9A;
inline constexpr std::uint8_t kMfrRevision = 0x9B;
inline constexpr std::uint8_t kMfrDate = 0x9D;
inline constexpr std::uint8_t kMfrSerial = 0x9E;

// QUERY's answer byte about a command: bit 7 supported, bit 6 writable, bit 5
// readable, bits 4..2 the data format (011 direct).
inline constexpr std::uint8_t kQuerySupported = 0x80;
inline constexpr std::uint8_t kQueryWritable = 0x40;
inline constexpr std::uint8_t kQueryReadable = 0x20;
inline constexpr std::uint8_t kQueryFormatBits = 0x1C;
inline constexpr std::uint8_t kQueryFormatDirect = 0x0C;

// Whether QUERY's answer says the command is supported and can be read.
constexpr bool queryReadable(std::uint32_t answer) noexcept {
    constexpr std::uint32_t kBoth = kQuerySupported | kQueryReadable;
    return (answer & kBoth) == kBoth;
}

// Every known command: the standard ones by code, then the manufacturer-
// specific codes 0xD0..0xFD, named MFR_SPECIFIC_D0 .. MFR_SPECIFIC_FD.
RAVLON_API std::span<const Command> commands();

// The command with that code, or nullptr for a reserved code.
RAVLON_API const Command* commandByCode(std::uint8_t code);

// The command of that name, case-insensitive, or nullptr.
RAVLON_API const Command* commandByName(std::string_view name);

// The known name nearest to `name` when it is a likely misspelling (a few
// edits away), else empty: for "did you mean".
RAVLON_API std::string_view closestCommandName(std::string_view name);

// The same among any names (subcommands, kinds): case ignored, at most a third
// of the name's letters (one to three) wrong.
RAVLON_API std::string_view closestName(std::string_view name,
                                        std::span<const std::string_view> candidates);

// The names a table listing shows: "send_byte", "byte", "word", "block",
// "block_process_call", "unknown"; "none", "linear11", "vout", "direct",
// "raw", "block", "text", "status"; "rw", "r", "w", "send".
RAVLON_API std::string_view transactionName(Transaction transaction);
RAVLON_API std::string_view formatName(DataFormat format);
RAVLON_API std::string_view accessName(Access access);

constexpr bool isManufacturerSpecific(std::uint8_t code) { return code >= 0xD0 && code <= 0xFD; }

// --- Status registers --------------------------------------------------------

enum class Severity : std::uint8_t {
    Fault,
    Warning,
    Info,     // a state, not a fault: OFF, POWER_GOOD#, power limiting
    Summary,  // stands for flags of another register (see StatusFlag::detail)
};

struct StatusFlag {
    std::string_view name;
    std::uint16_t mask = 0;
    Severity severity = Severity::Fault;
    std::uint8_t detail = 0;  // the status register that explains this bit; 0: none
};

struct StatusRegister {
    std::uint8_t code = 0;
    std::string_view name;
    bool word = false;                  // STATUS_WORD is the only word
    std::span<const StatusFlag> flags;  // from the highest bit down
};

// STATUS_BYTE, STATUS_WORD, STATUS_VOUT, _IOUT, _INPUT, _TEMPERATURE, _CML,
// _OTHER, _MFR_SPECIFIC, _FANS_1_2 and _FANS_3_4, in code order.
RAVLON_API std::span<const StatusRegister> statusRegisters();

// The status register with that command code, or nullptr.
RAVLON_API const StatusRegister* statusRegister(std::uint8_t code);

RAVLON_API std::string_view severityName(Severity severity);

// --- Numeric formats ---------------------------------------------------------

// Why a value could not be decoded or encoded.
enum class FormatError : std::uint8_t {
    None,
    NotANumber,      // NaN or infinity
    Negative,        // below zero, and the format carries no sign
    TooLarge,        // beyond the format's largest value
    TooSmall,        // below the format's smallest value
    VidNeedsTable,   // VID mode: the code table must be named
    NoCoefficients,  // direct mode: m is zero or the coefficients are missing
    Relative,        // the relative VOUT format is not served
};

// A sentence for the error, e.g. "the VOUT format carries no negative values".
RAVLON_API std::string_view describe(FormatError error);

// Direct format: X = (Y * 10^-R - b) / m, with Y a two's complement word.
struct Coefficients {
    std::int16_t m = 0;
    std::int16_t b = 0;
    std::int8_t R = 0;
};

// The five bytes COEFFICIENTS answers with (m low, m high, b low, b high, R);
// false when fewer are given.
RAVLON_API bool parseCoefficients(std::span<const std::uint8_t> bytes, Coefficients& out);

enum class VoutModeKind : std::uint8_t { Linear, Vid, Direct, IeeeHalf };

// VID code tables, by step: code 0 is off, code 1 the lowest voltage.
enum class VidTable : std::uint8_t {
    None,
    Step5mV,   // 0.250 V + (code - 1) * 5 mV
    Step10mV,  // 0.500 V + (code - 1) * 10 mV
};

RAVLON_API std::string_view voutModeKindName(
    VoutModeKind kind);                                    // "linear", "VID", "direct", "IEEE half"
RAVLON_API std::string_view vidTableName(VidTable table);  // "5mV", "10mV"; empty for None
// The table of that name ("5mv", "10mV", case-insensitive), VidTable::None if none.
RAVLON_API VidTable vidTableByName(std::string_view name);

// VOUT_MODE taken apart: bit 7 relative, bits 6..5 the mode, bits 4..0 the
// parameter (a two's complement exponent in linear mode, the code type in VID).
struct VoutMode {
    VoutModeKind kind = VoutModeKind::Linear;
    bool relative = false;
    std::uint8_t parameter = 0;
    std::int8_t exponent = 0;  // linear mode: the parameter sign-extended
};
RAVLON_API VoutMode voutMode(std::uint8_t byte);

// All a VOUT word needs to become volts.
struct VoutFormat {
    VoutMode mode;
    Coefficients coefficients;  // direct mode
    bool haveCoefficients = false;
    VidTable vid = VidTable::None;  // VID mode
    bool signedMantissa = false;    // linear mode: VOUT_TRIM, VOUT_CAL_OFFSET
};

RAVLON_API FormatError decodeVout(std::uint16_t word, const VoutFormat& format, double& value);
RAVLON_API FormatError encodeVout(double value, const VoutFormat& format, std::uint16_t& word);

// LINEAR11, refusing what no word carries instead of saturating; the word is
// the nearest one (rounded half away from zero at the finest exponent that fits).
RAVLON_API double decodeLinear11(std::uint16_t word);
RAVLON_API FormatError encodeLinear11(double value, std::uint16_t& word);

RAVLON_API FormatError decodeDirect(std::uint16_t word, const Coefficients& c, double& value);
RAVLON_API FormatError encodeDirect(double value, const Coefficients& c, std::uint16_t& word);

// IEEE 754 half precision.
RAVLON_API double decodeHalf(std::uint16_t word);
RAVLON_API FormatError encodeHalf(double value, std::uint16_t& word);

}  // namespace Korvane::Ravlon::pmbus
