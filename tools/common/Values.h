// How a register's word becomes what a power engineer reads ("12.003 V",
// "0x0802 POWER_GOOD# CML"), and how a value becomes the word to write.
//
// The format comes from the PMBus command table unless an option names one.
// The VOUT format follows the device's VOUT_MODE: linear with an unsigned
// mantissa (two's complement for VOUT_TRIM and VOUT_CAL_OFFSET), direct with
// the COEFFICIENTS the device answers or --coefficients, IEEE half precision,
// and VID, which is scaled only with a named --vid-table.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "RegisterTarget.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

struct ValueOptions {
    bool raw = false;                         // the word as it is
    bool linear11 = false;                    // decode as LINEAR11 whatever the table says
    bool linear16 = false;                    // decode in the VOUT format whatever the table says
    std::optional<std::string> coefficients;  // "m,b,R" for direct mode
    std::optional<std::string> vidTable;      // "5mV" or "10mV"
};

// --raw, --linear11, --linear16, --coefficients and --vid-table.
// The options on a subcommand's command line (tools/cli/ValueOptions.cpp).
void addValueOptions(CLI::App* sub, ValueOptions& o);

enum class Scale { Raw, Linear11, Vout, Status };

// "m,b,R" as three integers; a UsageError otherwise.
pmbus::Coefficients parseCoefficients(const std::string& text);

// The one way a value is shown to a person. `step` is how finely its format
// carries it (linear11Step, pmbus::voutStep): the digits go down to the
// step and no further ("0.75122 V" at exponent -16, "12.00 V" in 10 mV VID
// steps, "45.5 C" in half degrees); 0, not known, gives a fixed number of
// decimals by unit. Volts, amperes and watts below 0.1 take the milli
// prefix: "2.33 mA", "0.7 mW".
std::string withUnit(double value, std::string_view unit, double step = 0);
// The number alone, for a column headed with its unit: the digits by step,
// in the unit itself (no prefix): "12.003", "0.00233".
std::string rounded(double value, std::string_view unit, double step = 0);
// How finely a LINEAR11 word carries its value: one unit of its mantissa.
double linear11Step(std::uint16_t word);

// COEFFICIENTS of `command` for reading, by the block process call (HID adapter).
std::optional<pmbus::Coefficients> readCoefficients(Ravlon& server, std::uint8_t address,
                                                    std::uint16_t command);

class ValueCodec {
public:
    // The format of the target's word; the VOUT format needs the device too.
    ValueCodec(const RegisterTarget& target, const ValueOptions& options);
    // The VOUT format: reads VOUT_MODE (and in direct mode COEFFICIENTS,
    // unless given) from the device on the page it is on; a BusError when the
    // device does not answer.
    void readFormat(Ravlon& server, const RegisterTarget& target);
    // The VOUT format comes from VOUT_MODE of the page PAGE selects, which need
    // not be the page a page-plus transaction reaches: a UsageError then.
    void checkPagePlus(const RegisterTarget& target) const;
    bool needsDevice() const { return scale_ == Scale::Vout && !voutMode_; }
    // The VOUT format with a VOUT_MODE given offline.
    ValueCodec(std::uint8_t voutMode, const ValueOptions& options, bool signedMantissa = false,
               std::optional<pmbus::Coefficients> coefficients = std::nullopt);

    Scale scale() const { return scale_; }
    bool scaled() const { return scale_ == Scale::Linear11 || scale_ == Scale::Vout; }
    std::string_view unit() const { return unit_; }
    std::optional<std::uint8_t> voutMode() const { return voutMode_; }
    // The VOUT format once VOUT_MODE is known (Scale::Vout).
    const pmbus::VoutFormat& voutFormat() const { return vout_; }

    // The value of a word; nullopt when not scaled, or when VID mode has no table.
    std::optional<double> real(std::uint32_t word) const;
    // How finely the word carries its value (0 when not scaled).
    double step(std::uint32_t word) const;
    // The word as a person reads it.
    std::string text(std::uint32_t word, int digits) const;
    // The word for a value; a UsageError, saying why, when the format cannot carry it.
    std::uint16_t encode(double value) const;
    // "VOUT_MODE 0x17 (linear, exponent -9)", "LINEAR11".
    std::string formatName() const;

private:
    void setVout(std::uint8_t mode, const ValueOptions& options);

    Scale scale_ = Scale::Raw;
    std::string unit_;
    std::uint8_t statusCode_ = 0;
    ValueOptions options_;
    std::optional<std::uint8_t> voutMode_;
    pmbus::VoutFormat vout_;
};

// The flag names a status register's value sets: "POWER_GOOD# CML".
std::string statusFlagNames(std::uint8_t code, std::uint32_t value);

}  // namespace Korvane::Ravlon::cli
