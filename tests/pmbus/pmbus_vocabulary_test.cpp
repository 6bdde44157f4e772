// The PMBus vocabulary: command lookup, the status flag tables, and the VOUT,
// LINEAR11, direct and half-precision formats against known words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::pmbus {
namespace {

// Names match whatever their case, and comparing pointers rather than fields shows that both
// lookups return the same table row.
TEST(PmbusCommands, LookupByCodeAndByNameAgree) {
    const Command* vout = commandByCode(0x8B);
    ASSERT_NE(vout, nullptr);
    EXPECT_EQ(vout->name, "READ_VOUT");
    EXPECT_EQ(vout->format, DataFormat::Vout);
    EXPECT_EQ(vout->transaction, Transaction::Word);
    EXPECT_EQ(vout->unit, "V");
    EXPECT_EQ(vout->access, Access::Read);
    EXPECT_EQ(commandByName("read_vout"), vout);
    EXPECT_EQ(commandByName("Read_Vout"), vout);

    // Binding by reference makes &c the address of the row itself, so each row must be the one its
    // own code and name lead to. Two rows sharing a code would fail here, since a lookup can
    // return only one of them.
    for (const Command& c : commands()) {
        EXPECT_EQ(commandByCode(c.code), &c) << c.name;
        EXPECT_EQ(commandByName(c.name), &c) << c.name;
    }
    // A name has to match whole: one letter short, one letter extra, empty text and a code written
    // as hex text must all miss.
    for (const char* missing : {"", "READ_VOU", "READ_VOUTX", "0x8B"}) {
        EXPECT_EQ(commandByName(missing), nullptr) << missing;
    }
}

// Each named code is that of the table's command of that name.
TEST(PmbusCommands, NamedCodesAreTheTablesCodes) {
    const std::pair<std::uint8_t, std::string_view> named[] = {
        {kPage, "PAGE"},
        {kOperation, "OPERATION"},
        {kClearFaults, "CLEAR_FAULTS"},
        {kPagePlusWrite, "PAGE_PLUS_WRITE"},
        {kPagePlusRead, "PAGE_PLUS_READ"},
        {kSmbalertMask, "SMBALERT_MASK"},
        {kVoutMode, "VOUT_MODE"},
        {kVoutCommand, "VOUT_COMMAND"},
        {kVoutMax, "VOUT_MAX"},
        {kCoefficients, "COEFFICIENTS"},
        {kStatusByte, "STATUS_BYTE"},
        {kStatusWord, "STATUS_WORD"},
        {kStatusCml, "STATUS_CML"},
        {kReadVout, "READ_VOUT"},
        {kOnOffConfig, "ON_OFF_CONFIG"},
        {kWriteProtect, "WRITE_PROTECT"},
        {kStoreUserAll, "STORE_USER_ALL"},
        {kRestoreUserAll, "RESTORE_USER_ALL"},
        {kCapability, "CAPABILITY"},
        {kVoutMarginHigh, "VOUT_MARGIN_HIGH"},
        {kVoutMarginLow, "VOUT_MARGIN_LOW"},
        {kVoutMin, "VOUT_MIN"},
        {kPmbusRevision, "PMBUS_REVISION"},
        {kMfrId, "MFR_ID"},
        {kMfrModel, "MFR_MODEL"},
        {kMfrRevision, "MFR_REVISION"},
        {kMfrDate, "MFR_DATE"},
        {kMfrSerial, "MFR_SERIAL"},
    };
    // The check runs from name to code, so a constant that holds some other command's valid code
    // still fails. The ASSERT ends the test at a missing name because the next line dereferences
    // the pointer.
    for (const auto& [code, name] : named) {
        const Command* c = commandByName(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->code, code) << name;
    }
}

TEST(PmbusCommands, ReservedAndManufacturerCodes) {
    // The reserved codes have no row at all, so callers must expect null. Wrapping the value in
    // int{} makes a failure print a number, as a uint8_t would be streamed as a character.
    for (std::uint8_t reserved : {0x09, 0x0F, 0x1C, 0x2C, 0x4D, 0x67, 0x83, 0xC8, 0xCF}) {
        EXPECT_EQ(commandByCode(reserved), nullptr) << int{reserved};
    }
    // All 46 codes from 0xD0 to 0xFD have a row, yet their transaction is Unknown: the table can
    // name such a command but not say how to transfer it.
    for (int code = 0xD0; code <= 0xFD; ++code) {
        const Command* c = commandByCode(static_cast<std::uint8_t>(code));
        ASSERT_NE(c, nullptr) << code;
        EXPECT_TRUE(isManufacturerSpecific(c->code));
        EXPECT_EQ(c->transaction, Transaction::Unknown);
    }
    // These names end in the code's two hex digits, and the lookup by name accepts them in lower
    // case too.
    EXPECT_EQ(commandByCode(0xD5)->name, "MFR_SPECIFIC_D5");
    EXPECT_EQ(commandByName("mfr_specific_fd")->code, 0xFD);
    // 0xCF and 0xFE sit just outside the two ends of the range. 0xFE still has a row of its own,
    // so having a row and being manufacturer specific are separate questions.
    EXPECT_FALSE(isManufacturerSpecific(0xCF));
    EXPECT_FALSE(isManufacturerSpecific(0xFE));
    EXPECT_EQ(commandByCode(0xFE)->name, "MFR_SPECIFIC_COMMAND_EXT");
}

// Properties every row must have, so that a mistyped row shows up here.
TEST(PmbusCommands, TableRowsAreConsistent) {
    std::set<std::string> names;
    for (const Command& c : commands()) {
        // insert() reports false in second when the name is already there. The set tells upper
        // from lower case, but two names differing only in case would still fail the round trip by
        // name in the first test.
        EXPECT_TRUE(names.insert(std::string(c.name)).second) << "duplicate " << c.name;
        if (c.format == DataFormat::Vout) {
            EXPECT_EQ(c.unit, "V") << c.name;
            EXPECT_EQ(c.transaction, Transaction::Word) << c.name;
        }
        if (c.format == DataFormat::Linear11) {
            EXPECT_EQ(c.transaction, Transaction::Word) << c.name;
        }
        if (c.format == DataFormat::Text) {
            EXPECT_EQ(c.transaction, Transaction::Block) << c.name;
        }
        // Comparing two conditions with each other checks both directions: a send-byte command
        // must have Send access, and nothing else may have it.
        EXPECT_EQ(c.transaction == Transaction::SendByte, c.access == Access::Send) << c.name;
        // This ties the command table to the status register table: a Status row without a
        // register fails, and so does a register whose command has another format.
        EXPECT_EQ(c.format == DataFormat::Status, statusRegister(c.code) != nullptr) << c.name;
        // Only these two commands read their VOUT mantissa as two's complement. Marking another
        // row as signed means extending this condition as well.
        EXPECT_EQ(c.signedMantissa, c.name == "VOUT_TRIM" || c.name == "VOUT_CAL_OFFSET") << c.name;
    }
    // The loop above only finds rows that contradict themselves. A VOUT limit listed as a LINEAR11
    // word would pass it, so these rows state the expected format and transaction outright.
    const struct {
        const char* name;
        DataFormat format;
        Transaction transaction;
    } spotChecks[] = {
        {"CLEAR_FAULTS", DataFormat::None, Transaction::SendByte},
        {"VOUT_MODE", DataFormat::Raw, Transaction::Byte},
        {"POWER_GOOD_ON", DataFormat::Vout, Transaction::Word},
        {"VOUT_OV_FAULT_LIMIT", DataFormat::Vout, Transaction::Word},
        {"IOUT_OC_FAULT_LIMIT", DataFormat::Linear11, Transaction::Word},
        {"MFR_SERIAL", DataFormat::Text, Transaction::Block},
        {"COEFFICIENTS", DataFormat::Block, Transaction::BlockProcessCall},
        {"STATUS_WORD", DataFormat::Status, Transaction::Word},
        {"STATUS_CML", DataFormat::Status, Transaction::Byte},
    };
    for (const auto& s : spotChecks) {
        const Command* c = commandByName(s.name);
        ASSERT_NE(c, nullptr) << s.name;
        EXPECT_EQ(c->format, s.format) << s.name;
        EXPECT_EQ(c->transaction, s.transaction) << s.name;
    }
}

TEST(PmbusCommands, ClosestNameForMisspellings) {
    // A swapped pair, a dropped letter and a wrong case are all matched, and the answer has the
    // table's spelling. When nothing is near enough the result is empty text, not the least bad
    // name.
    EXPECT_EQ(closestCommandName("READ_VOTU"), "READ_VOUT");
    EXPECT_EQ(closestCommandName("vout_comand"), "VOUT_COMMAND");
    EXPECT_EQ(closestCommandName("STATUS_CMl"), "STATUS_CML");
    EXPECT_EQ(closestCommandName("HELLO"), "");
    EXPECT_EQ(transactionName(Transaction::BlockProcessCall), "block_process_call");
    EXPECT_EQ(formatName(DataFormat::Linear11), "linear11");
    EXPECT_EQ(accessName(Access::Send), "send");
    // Empty and very long input must also give an empty answer.
    EXPECT_EQ(closestCommandName(""), "");
    EXPECT_EQ(closestCommandName(std::string(200, 'A')), "");

    // closestName does the same matching over a list the caller supplies. An empty list is allowed
    // and yields no suggestion.
    const std::string_view subcommands[] = {"telemetry", "detect", "get", "set"};
    EXPECT_EQ(closestName("telemtry", subcommands), "telemetry");
    EXPECT_EQ(closestName("gte", subcommands), "");  // a swap is two edits: too many for 3 letters
    EXPECT_EQ(closestName("GET", subcommands), "get");
    EXPECT_EQ(closestName("gte", std::span<const std::string_view>{}), "");
    EXPECT_EQ(closestName("", subcommands), "");
}

// --- Status ------------------------------------------------------------------

TEST(PmbusStatus, FlagTablesCoverTheirBitsOnce) {
    ASSERT_EQ(statusRegisters().size(), 11u);
    for (const StatusRegister& r : statusRegisters()) {
        // seen gathers the masks met so far in this register, so a bit claimed by two flags shows
        // up as an overlap.
        std::uint32_t seen = 0;
        for (const StatusFlag& f : r.flags) {
            // Subtracting one flips the lowest set bit and the bits below it, so the AND keeps
            // only any higher bits. 0x40 & 0x3F is 0, while a two-bit mask such as 0x60 leaves
            // 0x40.
            EXPECT_EQ(f.mask & (f.mask - 1), 0) << r.name << " " << f.name << ": one bit";
            EXPECT_EQ(seen & f.mask, 0u) << r.name << " " << f.name;
            // A byte register has only bits 0 to 7 to name, a word register bits 0 to 15.
            EXPECT_LT(f.mask, r.word ? 0x10000u : 0x100u) << r.name << " " << f.name;
            seen |= f.mask;
            // A detail of 0 means the flag points nowhere. Any other value is the code of a
            // further status register and must be found in this same table.
            if (f.detail != 0) {
                EXPECT_NE(statusRegister(f.detail), nullptr) << f.name;
            }
        }
        EXPECT_EQ(statusRegister(r.code), &r);
    }
    const StatusRegister* word = statusRegister(0x79);
    const StatusRegister* byte = statusRegister(0x78);
    ASSERT_TRUE(word && byte);
    ASSERT_EQ(byte->flags.size(), 8u);
    // The byte register repeats the low half of the word register. The word's table lists its high
    // byte first, so its entries 8 to 15 must carry the byte's names in the same order.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(byte->flags[i].name, word->flags[8 + i].name);
    EXPECT_EQ(statusRegister(0x83), nullptr);
}

// Returns the names of the set flags in table order, so expected lists must follow that order. The
// code must belong to a status register, because the lookup result is dereferenced without a
// check.
std::vector<std::string> flagsSet(std::uint8_t code, std::uint16_t value) {
    std::vector<std::string> names;
    for (const StatusFlag& f : statusRegister(code)->flags) {
        if ((value & f.mask) != 0) names.emplace_back(f.name);
    }
    return names;
}

TEST(PmbusStatus, KnownValuesDecodeToFlagNames) {
    using V = std::vector<std::string>;
    // 0x8822 is 0x8000, 0x0800, 0x0020 and 0x0002, giving four names from the highest bit down.
    // The parentheses around V{...} are needed because the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(flagsSet(0x79, 0x8822), (V{"VOUT", "POWER_GOOD#", "VOUT_OV_FAULT", "CML"}));
    EXPECT_EQ(flagsSet(0x78, 0x44), (V{"OFF", "TEMPERATURE"}));
    EXPECT_EQ(flagsSet(0x7A, 0xC0), (V{"VOUT_OV_FAULT", "VOUT_OV_WARNING"}));
    EXPECT_EQ(flagsSet(0x7E, 0xA0), (V{"INVALID_COMMAND", "PEC_FAILED"}));
    EXPECT_EQ(flagsSet(0x7D, 0x40), (V{"OT_WARNING"}));
    EXPECT_EQ(flagsSet(0x7D, 0x0F), V{});  // reserved bits name nothing
    EXPECT_EQ(flagsSet(0x81, 0x82), (V{"FAN_1_FAULT", "AIRFLOW_FAULT"}));

    // These indexes rely on the tables running from the highest bit down: entry 1 is bit 6 and
    // entry 5 is bit 2.
    const StatusFlag& ot = statusRegister(0x7D)->flags[1];
    EXPECT_EQ(ot.severity, Severity::Warning);
    const StatusFlag& temperature = statusRegister(0x78)->flags[5];
    EXPECT_EQ(temperature.name, "TEMPERATURE");
    // A Summary flag only says that something is set elsewhere. Its detail code, 0x7D here, leads
    // to the register that tells which temperature condition it is.
    EXPECT_EQ(temperature.severity, Severity::Summary);
    EXPECT_EQ(temperature.detail, 0x7D);
    EXPECT_EQ(severityName(Severity::Fault), "fault");
}

// --- VOUT format -------------------------------------------------------------

VoutFormat linear(std::uint8_t mode, bool signedMantissa = false) {
    // Takes any VOUT_MODE byte, not only linear ones: the tests also pass VID, direct and
    // half-precision modes. Coefficients and VID table keep their defaults, so the caller fills
    // them in where the mode needs them.
    VoutFormat f;
    f.mode = voutMode(mode);
    f.signedMantissa = signedMantissa;
    return f;
}

TEST(PmbusVout, VoutModeTakenApart) {
    // Bit 7 marks a relative mode, bits 6 and 5 choose the kind and the low five bits are the
    // parameter. For linear modes the parameter is a two's complement exponent: 0x17 is 23, and 23
    // - 32 gives -9. 0x97 is the same with bit 7 set.
    const struct {
        std::uint8_t byte;
        VoutModeKind kind;
        bool relative;
        std::uint8_t parameter;
        int exponent;
    } cases[] = {
        {0x17, VoutModeKind::Linear, false, 0x17, -9},
        {0x0F, VoutModeKind::Linear, false, 0x0F, 15},
        {0x10, VoutModeKind::Linear, false, 0x10, -16},
        {0x21, VoutModeKind::Vid, false, 0x01, 1},
        {0x40, VoutModeKind::Direct, false, 0x00, 0},
        {0x60, VoutModeKind::IeeeHalf, false, 0x00, 0},
        {0x97, VoutModeKind::Linear, true, 0x17, -9},
    };
    for (const auto& c : cases) {
        const VoutMode m = voutMode(c.byte);
        EXPECT_EQ(m.kind, c.kind) << int{c.byte};
        EXPECT_EQ(m.relative, c.relative) << int{c.byte};
        EXPECT_EQ(m.parameter, c.parameter) << int{c.byte};
        // The exponent has a meaning only in linear modes, so that column is not compared for the
        // other rows.
        if (c.kind == VoutModeKind::Linear) {
            EXPECT_EQ(m.exponent, c.exponent) << int{c.byte};
        }
    }
    EXPECT_EQ(voutModeKindName(VoutModeKind::IeeeHalf), "IEEE half");
}

// One word and the voltage it stands for under a mode. Each case is run in both directions, so
// volts must be a value that encodes back to exactly this word.
struct VoutCase {
    std::uint8_t mode;
    bool signedMantissa;
    std::uint16_t word;
    double volts;
};

TEST(PmbusVout, LinearWordsBothWays) {
    // The voltage is the mantissa times two to the mode's exponent: 0x1800 is 6144, and 6144 / 512
    // is 12. Read as signed, 0xFF00 is -256, which gives -0.5.
    const VoutCase cases[] = {
        {0x17, false, 0x1800, 12.0},
        {0x16, false, 0xC000, 48.0},  // bit 15 is magnitude, not a sign
        {0x14, false, 0x34D1, 13521.0 / 4096},
        {0x13, false, 0xFFFF, 65535.0 / 8192},
        {0x00, false, 0x0005, 5.0},
        {0x01, false, 0x0005, 10.0},
        {0x17, false, 0x0000, 0.0},
        {0x17, true, 0xFF00, -0.5},  // VOUT_TRIM: two's complement
        {0x17, true, 0x0100, 0.5},
    };
    for (const VoutCase& c : cases) {
        const VoutFormat f = linear(c.mode, c.signedMantissa);
        // Starting at -1 shows that decoding the zero word really stores 0.0.
        double v = -1;
        EXPECT_EQ(decodeVout(c.word, f, v), FormatError::None);
        EXPECT_DOUBLE_EQ(v, c.volts) << std::hex << c.word;
        std::uint16_t w = 0;
        EXPECT_EQ(encodeVout(c.volts, f, w), FormatError::None);
        EXPECT_EQ(w, c.word) << c.volts;
    }
    std::uint16_t w = 0;
    EXPECT_EQ(encodeVout(12.003, linear(0x17), w), FormatError::None);
    EXPECT_EQ(w, 6146);  // 12.003 * 512 = 6145.5 rounds away from zero
}

// The VOUT format and PMBusFloatConverter read and write LINEAR16 words
// alike: the same value for every word, the same word for values on and just
// off the rounding edges, where trunc(x + 0.5) and a true rounding part.
TEST(PmbusVout, LinearWordsAgreeWithTheConverter) {
    using C = PMBusFloatConverter;
    // Covers all 32 exponents with 17 words each, from 0x0000 to 0xFFF0. The counter is 32 bits
    // wide because a 16-bit one could never exceed 0xFFFF and the loop would not end.
    for (std::uint8_t mode = 0; mode < 0x20; ++mode) {
        for (std::uint32_t w = 0; w <= 0xFFFF; w += 0x0FFF) {
            const auto word = static_cast<std::uint16_t>(w);
            double unsignedValue = 0;
            double signedValue = 0;
            ASSERT_EQ(decodeVout(word, linear(mode), unsignedValue), FormatError::None);
            ASSERT_EQ(decodeVout(word, linear(mode, true), signedValue), FormatError::None);
            // Exact equality is fair here: a 16-bit mantissa scaled by a power of two fits a
            // double without rounding.
            EXPECT_EQ(unsignedValue, C::decodeLinear16Unsigned(word, mode))
                << w << " / " << int{mode};
            EXPECT_EQ(signedValue, C::unsigned2linear(word, mode)) << w << " / " << int{mode};
        }
    }
    // The largest double below 0.5. Adding 0.5 to it rounds up to exactly 1.0, so trunc(x + 0.5)
    // would give 1 where the right answer is 0.
    const double belowHalf = std::nextafter(0.5, 0.0);
    const struct {
        double volts;
        std::uint8_t mode;
        bool signedMantissa;
        std::uint16_t word;
    } edges[] = {
        {belowHalf, 0x00, false, 0},  // just below half a step: 0, not 1
        {std::ldexp(belowHalf, -9), 0x17, false, 0},
        {0.5, 0x00, false, 1},  // half a step: away from zero
        {std::nextafter(1.5, 0.0), 0x00, false, 1},
        {1.5, 0x00, false, 2},
        {-belowHalf, 0x00, true, 0},
        {-0.5, 0x00, true, 0xFFFF},
        {-1.5, 0x00, true, 0xFFFE},
        {-64.0, 0x17, true, 0x8000},  // the most negative mantissa
        {std::ldexp(32767.0, -9), 0x17, true, 0x7FFF},
    };
    for (const auto& c : edges) {
        // A filler that no row expects, so an encoder that reports success without storing a word
        // is noticed.
        std::uint16_t w = 0x5A5A;
        EXPECT_EQ(encodeVout(c.volts, linear(c.mode, c.signedMantissa), w), FormatError::None)
            << c.volts;
        EXPECT_EQ(w, c.word) << c.volts;
        std::uint16_t converted = 0x5A5A;
        // The converter function compared here encodes unsigned words only, so the signed rows
        // test the format alone.
        if (!c.signedMantissa) {
            EXPECT_TRUE(C::encodeLinear16Unsigned(c.volts, c.mode, converted)) << c.volts;
            EXPECT_EQ(converted, c.word) << c.volts;
        }
    }
    // Where the converter only says no, the format says why; and it reads
    // VOUT_MODE's mode bits, which the converter leaves to its caller.
    std::uint16_t w = 0x5A5A;
    // Each value lies just past a limit after scaling: 65535.5 rounds to 65536, -64 - 1/512
    // becomes -32769 and 64 becomes 32768.
    EXPECT_FALSE(C::encodeLinear16Unsigned(-0.5, 0x00, w));
    EXPECT_EQ(encodeVout(-0.5, linear(0x00), w), FormatError::Negative);
    EXPECT_FALSE(C::encodeLinear16Unsigned(65535.5, 0x00, w));
    EXPECT_EQ(encodeVout(65535.5, linear(0x00), w), FormatError::TooLarge);
    EXPECT_EQ(encodeVout(-64.0 - 1.0 / 512, linear(0x17, true), w), FormatError::TooSmall);
    EXPECT_EQ(encodeVout(64.0, linear(0x17, true), w), FormatError::TooLarge);
    // w was set once before all these refusals, so this one check shows that none of them wrote to
    // it.
    EXPECT_EQ(w, 0x5A5A);
    double v = 0;
    // The converter uses only the low five bits of 0x37, the exponent -9, and reads 256 / 512. The
    // format also sees the kind bits, which say VID, and refuses without a table.
    EXPECT_EQ(C::decodeLinear16Unsigned(0x0100, 0x37), 0.5);
    EXPECT_EQ(decodeVout(0x0100, linear(0x37), v), FormatError::VidNeedsTable);
    EXPECT_EQ(decodeVout(0x0100, linear(0x97), v), FormatError::Relative);
}

TEST(PmbusVout, ValuesTheFormatCannotCarryAreRefused) {
    // Range errors tell apart a negative value in an unsigned format from one below the signed
    // range, and infinity is reported like NaN. The last three rows fail because of the mode,
    // although 1.0 is an ordinary voltage.
    const struct {
        VoutFormat format;
        double volts;
        FormatError error;
    } cases[] = {
        {linear(0x17), -1.0, FormatError::Negative},
        {linear(0x17), -0.01, FormatError::Negative},
        {linear(0x17), 128.0, FormatError::TooLarge},  // 65536 / 512
        {linear(0x17, true), 64.0, FormatError::TooLarge},
        {linear(0x17, true), -64.01, FormatError::TooSmall},
        {linear(0x17), std::nan(""), FormatError::NotANumber},
        {linear(0x17), std::numeric_limits<double>::infinity(), FormatError::NotANumber},
        {linear(0x97), 1.0, FormatError::Relative},
        {linear(0x21), 1.0, FormatError::VidNeedsTable},
        {linear(0x40), 1.0, FormatError::NoCoefficients},
    };
    for (const auto& c : cases) {
        std::uint16_t w = 0x5A5A;
        EXPECT_EQ(encodeVout(c.volts, c.format, w), c.error) << c.volts;
        EXPECT_EQ(w, 0x5A5A) << "nothing written on error";
    }
    double v = 0;
    // Decoding refuses the same modes. 0x0097 is code 151, which reads as 1.0 V once the 5 mV
    // table is chosen, as a later test shows.
    EXPECT_EQ(decodeVout(0x0097, linear(0x21), v), FormatError::VidNeedsTable);
    EXPECT_EQ(decodeVout(0x1800, linear(0x40), v), FormatError::NoCoefficients);
    EXPECT_EQ(decodeVout(0x1800, linear(0x97), v), FormatError::Relative);
    EXPECT_NE(describe(FormatError::Negative), describe(FormatError::TooLarge));
}

TEST(PmbusVout, DirectModeWithCoefficientsFromTheDevice) {
    VoutFormat f = linear(0x40);
    // m and b are two bytes each, low byte first, and R is one signed byte. The word is (m * x +
    // b) * 10^R, so 12.0 becomes 12000 and 0x04D2, which is 1234, reads as 1.234.
    const std::uint8_t millivolts[] = {0x01, 0x00, 0x00, 0x00, 0x03};  // m 1, b 0, R 3
    ASSERT_TRUE(parseCoefficients(millivolts, f.coefficients));
    // The parser is handed only the coefficients, so the caller has to set this flag itself once
    // parsing succeeds.
    f.haveCoefficients = true;
    std::uint16_t w = 0;
    EXPECT_EQ(encodeVout(12.0, f, w), FormatError::None);
    EXPECT_EQ(w, 12000);
    double v = 0;
    EXPECT_EQ(decodeVout(0x04D2, f, v), FormatError::None);
    EXPECT_DOUBLE_EQ(v, 1.234);
    EXPECT_EQ(encodeVout(33.0, f, w), FormatError::TooLarge);  // 33000 > 32767

    Coefficients c;
    // Checks the byte order and all the signs: 0x0200 is 512, 0xFF9C is -100 and 0xFF is -1.
    // Decoding undoes the steps in reverse: (502 * 10 + 100) / 512 is 10.
    const std::uint8_t odd[] = {0x00, 0x02, 0x9C, 0xFF, 0xFF};  // m 512, b -100, R -1
    ASSERT_TRUE(parseCoefficients(odd, c));
    EXPECT_EQ(c.m, 512);
    EXPECT_EQ(c.b, -100);
    EXPECT_EQ(c.R, -1);
    EXPECT_EQ(encodeDirect(10.0, c, w), FormatError::None);
    EXPECT_EQ(w, 502);  // (512 * 10 - 100) / 10
    EXPECT_EQ(decodeDirect(502, c, v), FormatError::None);
    EXPECT_DOUBLE_EQ(v, 10.0);
    // Direct words are signed, so 0xFFFF is -1 and not 65535.
    EXPECT_EQ(decodeDirect(0xFFFF, Coefficients{.m = 1, .b = 0, .R = 0}, v), FormatError::None);
    EXPECT_DOUBLE_EQ(v, -1.0);
    // Four bytes lack R, so the parser refuses them. decodeDirect also refuses default
    // coefficients by itself, with no flag to consult.
    EXPECT_FALSE(parseCoefficients(std::span(odd).first(4), c));
    EXPECT_EQ(decodeDirect(1, Coefficients{}, v), FormatError::NoCoefficients);
}

TEST(PmbusVout, HalfPrecisionWords) {
    // A half has a sign bit, five exponent bits with a bias of 15 and ten fraction bits. 0x4A00
    // has exponent 18 - 15 = 3 and fraction 512 / 1024, so 1.5 * 8 = 12. The next word is 8 / 1024
    // higher. The table also holds the largest finite value and the smallest subnormal and normal
    // ones.
    const struct {
        std::uint16_t word;
        double value;
    } cases[] = {
        {0x3C00, 1.0},
        {0x4A00, 12.0},
        {0x4A01, 12.0078125},
        {0xC000, -2.0},
        {0x7BFF, 65504},
        {0x0001, std::ldexp(1.0, -24)},
        {0x0400, std::ldexp(1.0, -14)},
        {0x3E66, 1.599609375},
        {0x0000, 0.0},
    };
    const VoutFormat f = linear(0x60);
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(decodeVout(c.word, f, v), FormatError::None);
        EXPECT_DOUBLE_EQ(v, c.value) << std::hex << c.word;
        std::uint16_t w = 0;
        EXPECT_EQ(encodeVout(c.value, f, w), FormatError::None);
        EXPECT_EQ(w, c.word) << c.value;
    }
    std::uint16_t w = 0;
    // 0.6 * 1024 is 614.4, so the fraction becomes 614, or 0x266.
    EXPECT_EQ(encodeHalf(1.6, w), FormatError::None);
    EXPECT_EQ(w, 0x3E66);  // nearest
    // The step above 65504 would be 65536, and 65520 lies halfway. Anything below that rounds down
    // to the largest finite half, while 65520 itself is refused instead of becoming infinity.
    EXPECT_EQ(encodeHalf(65519.0, w), FormatError::None);
    EXPECT_EQ(w, 0x7BFF);
    EXPECT_EQ(encodeHalf(65520.0, w), FormatError::TooLarge);
    EXPECT_EQ(encodeHalf(-65520.0, w), FormatError::TooSmall);
    EXPECT_EQ(encodeHalf(std::ldexp(1.0, -26), w), FormatError::None);
    EXPECT_EQ(w, 0x0000);  // below half the smallest subnormal
    double v = 0;
    // An exponent field of all ones means infinity or NaN, and neither is passed on as a voltage.
    EXPECT_EQ(decodeVout(0x7C00, f, v), FormatError::NotANumber);
    EXPECT_EQ(decodeVout(0x7E00, f, v), FormatError::NotANumber);
}

TEST(PmbusVout, VidCodesWithANamedTable) {
    // Table names ignore case, and an unknown name gives None rather than a default table.
    EXPECT_EQ(vidTableByName("5MV"), VidTable::Step5mV);
    EXPECT_EQ(vidTableByName("10mv"), VidTable::Step10mV);
    EXPECT_EQ(vidTableByName("vr"), VidTable::None);
    EXPECT_EQ(vidTableName(VidTable::Step10mV), "10mV");

    // The same mode byte serves both tables below; f.vid alone decides how a code is read.
    VoutFormat f = linear(0x21);
    const struct {
        VidTable table;
        std::uint16_t code;
        double volts;
    } cases[] = {
        {VidTable::Step5mV, 0, 0.0},    {VidTable::Step5mV, 1, 0.25}, {VidTable::Step5mV, 151, 1.0},
        {VidTable::Step5mV, 255, 1.52}, {VidTable::Step10mV, 1, 0.5}, {VidTable::Step10mV, 51, 1.0},
    };
    for (const auto& c : cases) {
        f.vid = c.table;
        double v = -1;
        EXPECT_EQ(decodeVout(c.code, f, v), FormatError::None);
        // Steps of 0.005 and 0.01 have no exact binary form, so a small tolerance is needed here.
        EXPECT_NEAR(v, c.volts, 1e-12) << c.code;
        std::uint16_t w = 0xFFFF;
        EXPECT_EQ(encodeVout(c.volts, f, w), FormatError::None);
        EXPECT_EQ(w, c.code) << c.volts;
    }
    f.vid = VidTable::Step5mV;
    std::uint16_t w = 0;
    // 1.53 V would need code 257, past the last code, 255. 0.1 V falls in the gap between code 0
    // and the 0.25 V of code 1, and is refused rather than rounded to either.
    EXPECT_EQ(encodeVout(1.53, f, w), FormatError::TooLarge);
    EXPECT_EQ(encodeVout(0.1, f, w), FormatError::TooSmall);
    double v = 0;
    EXPECT_EQ(decodeVout(0x100, f, v), FormatError::TooLarge);
}

// --- LINEAR11 -----------------------------------------------------------------

TEST(PmbusLinear11, KnownWordsAndLimits) {
    // The top five bits are a signed exponent and the low eleven a signed mantissa. 3.3 * 256 is
    // 844.8, so it is stored as 845 * 2^-8 and reads back as 3.30078125, hence the separate
    // readBack column. An exponent of -9 would need 1690, above the mantissa limit of 1023.
    const struct {
        double value;
        std::uint16_t word;
        double readBack;
    } cases[] = {
        {3.3, 0xC34D, 3.30078125},
        {12.0, 0xD300, 12.0},  // finest exponent that fits: 768 * 2^-6
        {0.0, 0x0000, 0.0},
        {-1.0, 0xB400, -1.0},  // -1024 * 2^-10
        {1023.0 * 32768, 0x7BFF, 1023.0 * 32768},
        {-1024.0 * 32768, 0x7C00, -1024.0 * 32768},
        {45.5, 0xE2D8, 45.5},
    };
    for (const auto& c : cases) {
        std::uint16_t w = 0;
        EXPECT_EQ(encodeLinear11(c.value, w), FormatError::None) << c.value;
        EXPECT_EQ(w, c.word) << c.value;
        EXPECT_DOUBLE_EQ(decodeLinear11(c.word), c.readBack) << c.value;
    }
    // The encoder writes -1.0 as 0xB400, but the decoder must also accept words that do not use
    // the finest exponent.
    EXPECT_DOUBLE_EQ(decodeLinear11(0x07FF), -1.0);  // exponent 0, mantissa -1
    std::uint16_t w = 0x1234;
    // With the largest exponent, 15, 1023.5 rounds to 1024 and -1025 is one below the lowest
    // mantissa, so neither fits. The last check shows that all three refusals left w alone.
    EXPECT_EQ(encodeLinear11(1023.5 * 32768, w), FormatError::TooLarge);
    EXPECT_EQ(encodeLinear11(-1025.0 * 32768, w), FormatError::TooSmall);
    EXPECT_EQ(encodeLinear11(std::nan(""), w), FormatError::NotANumber);
    EXPECT_EQ(w, 0x1234);
}

}  // namespace
}  // namespace Korvane::Ravlon::pmbus
