/*
 * Converts register words to numbers and readable text, and values back to words. ValueCodec picks
 * a scale from the options or else the command table; LINEAR11 words can be decoded at once, while
 * the VOUT scale also needs the device's VOUT_MODE. That arrives through readFormat() or the
 * offline constructor, both by way of setVout(), and must be there before words are decoded or
 * encoded. The free functions choose how many decimals to show, parse or fetch direct mode
 * coefficients, and name status flags.
 */
#include "Values.h"

#include <algorithm>
#include <cmath>

#include "BusProbe.h"
#include "Errors.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::uint8_t kCoefficientsForRead = 0x01;

struct UnitDecimals {
    std::string_view unit;
    int decimals;
};

// What a reading's resolution makes worth showing, by unit.
constexpr UnitDecimals kDecimals[] = {
    {"V", 3}, {"A", 3}, {"W", 2}, {"C", 1}, {"RPM", 0}, {"%", 1}, {"kHz", 1}, {"ms", 1},
};

// A unit missing from the list, the empty one included, gets 3 decimals.
int decimalsFor(std::string_view unit) {
    for (const UnitDecimals& u : kDecimals) {
        if (u.unit == unit) return u.decimals;
    }
    return 3;
}

// The fewest decimals whose last digit is no coarser than `step` (within
// 10 %, so that steps of 1/1024 still read in thousandths): each carried value
// shows apart from its neighbours, and no digit shows below the resolution.
int decimalsForStep(double step) {
    // `step` must be above 0, which rounded() checks. A step of 1/512 gives -log10(0.00215) =
    // 2.67, so 3 decimals; 0.5 gives 0.26, so 1; steps of 1 and more come out at or below 0 and
    // are clamped to none.
    const double digits = std::ceil(-std::log10(step * 1.1));
    return static_cast<int>(std::clamp(digits, 0.0, 12.0));
}

// The units a milli prefix reads better in, below a tenth of the unit.
constexpr double kMilliBelow = 0.1;
bool takesPrefix(std::string_view unit) { return unit == "V" || unit == "A" || unit == "W"; }

// The numeric formats apply only when the transaction carries a word; otherwise the bytes stay
// raw. The same holds for a command that is not in the PMBus table.
Scale tableScale(const RegisterTarget& t) {
    if (t.pmbus == nullptr) return Scale::Raw;
    switch (t.pmbus->format) {
        case pmbus::DataFormat::Linear11: return t.info().word ? Scale::Linear11 : Scale::Raw;
        case pmbus::DataFormat::Vout: return t.info().word ? Scale::Vout : Scale::Raw;
        case pmbus::DataFormat::Status: return Scale::Status;
        default: return Scale::Raw;
    }
}

}  // namespace

// Each failure gives none rather than an exception, so the caller decides whether missing
// coefficients are an error.
std::optional<pmbus::Coefficients> readCoefficients(Ravlon& server, std::uint8_t address,
                                                    std::uint16_t command) {
    if (!server.getHID()) return std::nullopt;
    // The request is the command's low byte and the read selector. `data` and `count` serve both
    // ways: they hold the two bytes sent, then the answer and its length.
    std::array<std::uint8_t, 256> data{static_cast<std::uint8_t>(command), kCoefficientsForRead};
    std::int32_t count = 2;
    const Status status =
        server.getPecOption() > 0
            ? server.buildWriteBlockReadBlockHIDwithPEC(pmbus::kCoefficients, address, count, data,
                                                        false)
            : server.buildWriteBlockReadBlockHID(pmbus::kCoefficients, address, count, data, false);
    pmbus::Coefficients c;
    // The answer is five bytes: m and b with two each, R with one. The length is checked before
    // parsing, and m = 0 is refused because direct mode decoding divides by m.
    if (status != Successful || count < 5 ||
        !pmbus::parseCoefficients(std::span(data).first(5), c) || c.m == 0) {
        return std::nullopt;
    }
    return c;
}

pmbus::Coefficients parseCoefficients(const std::string& text) {
    std::array<std::int32_t, 3> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t comma = text.find(',', start);
        // A comma must follow every part but the last, so exactly three parts pass: "1,2" fails at
        // the second part and "1,2,3,4" at the third.
        if ((comma == std::string::npos) != (i == parts.size() - 1)) {
            throw UsageError("--coefficients " + inQuotes(text) + ": expected m,b,R");
        }
        const std::string part =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        // The limits are those of the int16 and int8 fields filled at the end, so the casts there
        // lose nothing.
        parts[i] = i == 2 ? parseSigned(part, -128, 127, "R")
                          : parseSigned(part, -32768, 32767, i == 0 ? "m" : "b");
        start = comma + 1;
    }
    if (parts[0] == 0) throw UsageError("--coefficients " + inQuotes(text) + ": m must not be 0");
    return {static_cast<std::int16_t>(parts[0]), static_cast<std::int16_t>(parts[1]),
            static_cast<std::int8_t>(parts[2])};
}

// Keeps the top five bits, the exponent, and sets the mantissa to 1. For 0xE803 the exponent is
// -3, so 0xE801 is decoded and the step is 0.125.
double linear11Step(std::uint16_t word) {
    // The value of mantissa 1 at the word's exponent.
    return pmbus::decodeLinear11(static_cast<std::uint16_t>((word & 0xF800) | 1));
}

std::string rounded(double value, std::string_view unit, double step) {
    return fixed(value, step > 0 ? decimalsForStep(step) : decimalsFor(unit));
}

std::string withUnit(double value, std::string_view unit, double step) {
    if (unit.empty()) return rounded(value, unit, step);
    // Zero keeps the plain unit. Value and step are scaled together, so the digits still match the
    // resolution: 0.03125 V in steps of 1/512 V becomes 31.25 with a step of 1.95, shown as "31
    // mV".
    if (value != 0 && std::fabs(value) < kMilliBelow && takesPrefix(unit)) {
        return rounded(value * 1000, unit, step * 1000) + " m" + std::string(unit);
    }
    return rounded(value, unit, step) + " " + std::string(unit);
}

// Names follow the order of the register's flag list. A flag whose mask has several bits counts as
// set when one of them is, and an unknown code gives an empty string.
std::string statusFlagNames(std::uint8_t code, std::uint32_t value) {
    std::string names;
    const pmbus::StatusRegister* r = pmbus::statusRegister(code);
    if (r == nullptr) return names;
    for (const pmbus::StatusFlag& f : r->flags) {
        if ((value & f.mask) != 0) names += (names.empty() ? "" : " ") + std::string(f.name);
    }
    return names;
}

ValueCodec::ValueCodec(const RegisterTarget& t, const ValueOptions& o) : options_(o) {
    // The first option set wins in this order, and the table decides only when none is given.
    scale_ = o.raw        ? Scale::Raw
             : o.linear11 ? Scale::Linear11
             : o.linear16 ? Scale::Vout
                          : tableScale(t);
    // This looks at the options and not at scale_, so it applies even when --raw has won.
    if ((o.linear11 || o.linear16) && !t.info().word) {
        throw UsageError("--linear11 and --linear16 decode a word; " + std::string(t.info().name) +
                         " carries no word");
    }
    if (t.pmbus != nullptr) unit_ = t.pmbus->unit;
    if (scale_ == Scale::Status) statusCode_ = static_cast<std::uint8_t>(t.command);
    // Must come after the table's unit is taken: --linear16 may be used on a command with another
    // unit or none, and the VOUT format is in volts.
    if (scale_ == Scale::Vout) unit_ = "V";
}

// Only the VOUT scale depends on a page's VOUT_MODE; a LINEAR11 word carries its own exponent.
void ValueCodec::checkPagePlus(const RegisterTarget& t) const {
    if (t.info().pagePlus && scale_ == Scale::Vout) {
        throw UsageError(
            "the VOUT format of a page-plus transaction would not match the page; use "
            "the plain kind with --page, or --raw");
    }
}

void ValueCodec::readFormat(Ravlon& server, const RegisterTarget& t) {
    if (scale_ != Scale::Vout) return;
    std::uint32_t mode = 0;
    const Status status =
        server.get_Data(checkedKind(server, ReadWriteByte), pmbus::kVoutMode, t.address, mode);
    if (status != Successful) {
        throw BusError(failedAt(server, t.address,
                                "read of VOUT_MODE (0x20) at " + addressText(t.address), status));
    }
    // A command missing from the table is taken as unsigned.
    vout_.signedMantissa = t.pmbus != nullptr && t.pmbus->signedMantissa;
    setVout(static_cast<std::uint8_t>(mode), options_);
    // setVout() has to run first: it supplies the mode tested here and any coefficients from the
    // options, which spare the device the question.
    if (vout_.mode.kind == pmbus::VoutModeKind::Direct && !vout_.haveCoefficients) {
        const auto c = readCoefficients(server, t.address, t.command);
        if (!c) {
            throw BusError("direct mode (VOUT_MODE " + hex(mode) + ") at " +
                           addressText(t.address) + ": the device gives no COEFFICIENTS for " +
                           commandText(t.command) + "; give --coefficients m,b,R");
        }
        vout_.coefficients = *c;
        vout_.haveCoefficients = true;
    }
}

ValueCodec::ValueCodec(std::uint8_t voutMode, const ValueOptions& o, bool signedMantissa,
                       std::optional<pmbus::Coefficients> coefficients)
    : options_(o) {
    scale_ = Scale::Vout;
    unit_ = "V";
    vout_.signedMantissa = signedMantissa;
    setVout(voutMode, o);
    // Coefficients from the options, set by setVout(), take precedence over those passed in.
    if (coefficients && !vout_.haveCoefficients) {
        vout_.coefficients = *coefficients;
        vout_.haveCoefficients = true;
    }
}

// Setting voutMode_ is what makes needsDevice() false. The options are checked whatever the mode,
// so a malformed --coefficients or --vid-table is reported even for a linear device.
void ValueCodec::setVout(std::uint8_t mode, const ValueOptions& o) {
    voutMode_ = mode;
    vout_.mode = pmbus::voutMode(mode);
    if (o.coefficients) {
        vout_.coefficients = parseCoefficients(*o.coefficients);
        vout_.haveCoefficients = true;
    }
    if (o.vidTable) {
        vout_.vid = pmbus::vidTableByName(*o.vidTable);
        if (vout_.vid == pmbus::VidTable::None) {
            throw UsageError("--vid-table " + inQuotes(*o.vidTable) + ": expected 5mV or 10mV");
        }
    }
}

// Only the low 16 bits are decoded. None covers the raw and status scales as well as every error
// decodeVout reports; a decoded 0 is still a value.
std::optional<double> ValueCodec::real(std::uint32_t word) const {
    const auto w = static_cast<std::uint16_t>(word);
    if (scale_ == Scale::Linear11) return pmbus::decodeLinear11(w);
    if (scale_ != Scale::Vout) return std::nullopt;
    double value = 0;
    if (pmbus::decodeVout(w, vout_, value) != pmbus::FormatError::None) return std::nullopt;
    return value;
}

double ValueCodec::step(std::uint32_t word) const {
    const auto w = static_cast<std::uint16_t>(word);
    if (scale_ == Scale::Linear11) return linear11Step(w);
    return scale_ == Scale::Vout ? pmbus::voutStep(w, vout_) : 0;
}

// Tries the forms in turn: a number with its unit, hex with flag names for a status, hex with the
// reason for a VOUT word that does not decode, and plain hex.
std::string ValueCodec::text(std::uint32_t word, int digits) const {
    if (const auto value = real(word)) return withUnit(*value, unit_, step(word));
    std::string shown = hex(word, digits);
    if (scale_ == Scale::Status) {
        const std::string names = statusFlagNames(statusCode_, word);
        return names.empty() ? shown : shown + " " + names;
    }
    if (scale_ == Scale::Vout) {
        double ignored = 0;
        // real() drops the error code, so the word is decoded again just to learn the reason.
        const auto why = pmbus::decodeVout(static_cast<std::uint16_t>(word), vout_, ignored);
        return shown + " (" + formatName() + ": " + std::string(pmbus::describe(why)) + ")";
    }
    return shown;
}

// Call this only when scaled() is true and, for the VOUT scale, the format is known: everything
// but LINEAR11 goes to encodeVout. The error text says that nothing was written, so encode before
// the first write.
std::uint16_t ValueCodec::encode(double value) const {
    std::uint16_t word = 0;
    const pmbus::FormatError e = scale_ == Scale::Linear11 ? pmbus::encodeLinear11(value, word)
                                                           : pmbus::encodeVout(value, vout_, word);
    if (e == pmbus::FormatError::None) return word;
    std::string message = shortest(value) + " cannot be written in " + formatName() + ": " +
                          std::string(pmbus::describe(e));
    if (scale_ == Scale::Vout && vout_.mode.kind == pmbus::VoutModeKind::Linear &&
        (e == pmbus::FormatError::TooLarge || e == pmbus::FormatError::TooSmall)) {
        // The largest mantissa at the current exponent: at exponent -9 that is 65535 / 512, about
        // 127.998 V, or 32767 / 512, about 63.998 V, when signed.
        const double highest =
            std::ldexp(vout_.signedMantissa ? 32767.0 : 65535.0, vout_.mode.exponent);
        message += " (at most " + shortest(highest) + " V)";
    }
    throw UsageError(message + "; nothing written");
}

std::string ValueCodec::formatName() const {
    if (scale_ == Scale::Linear11) return "LINEAR11";
    // The VOUT scale is also called "raw" until VOUT_MODE is known.
    if (scale_ != Scale::Vout || !voutMode_) return "raw";
    const pmbus::VoutMode& m = vout_.mode;
    std::string detail(pmbus::voutModeKindName(m.kind));
    if (m.relative) detail = "relative " + detail;
    if (m.kind == pmbus::VoutModeKind::Linear) detail += ", exponent " + std::to_string(m.exponent);
    if (m.kind == pmbus::VoutModeKind::Vid) detail += ", code type " + std::to_string(m.parameter);
    return "VOUT_MODE " + hex(*voutMode_) + " (" + detail + ")";
}

}  // namespace Korvane::Ravlon::cli
