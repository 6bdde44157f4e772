// How the tool and serve show a value: the digits its format's resolution
// gives, SI prefixes where the unit calls for them, and for CSV and JSON the
// shortest text that reads back to the same double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Numbers.h"
#include "Values.h"
#include "ravlon/Pmbus.h"

namespace {

using namespace Korvane::Ravlon;
using cli::ValueCodec;
using cli::ValueOptions;

// A word in a VOUT format, as `get` shows it.
std::string vout(std::uint8_t mode, std::uint16_t word, ValueOptions options = {}) {
    return ValueCodec(mode, options, false, std::nullopt).text(word, 4);
}

// A LINEAR11 word in its unit.
std::string linear11(std::uint16_t word, std::string_view unit) {
    return cli::withUnit(pmbus::decodeLinear11(word), unit, cli::linear11Step(word));
}

TEST(CliReadings, DigitsFollowTheResolutionOfTheFormat) {
    ValueOptions vid5;
    vid5.vidTable = "5mV";
    ValueOptions vid10;
    vid10.vidTable = "10mV";
    ValueOptions direct;
    direct.coefficients = "25,0,2";  // steps of 0.4 mV
    const struct {
        const char* what;
        std::string shown;
        const char* expected;
    } cases[] = {
        {"LINEAR16 exponent -16 (15 uV steps)", vout(0x10, 49231), "0.75121 V"},
        {"LINEAR16 exponent -12", vout(0x14, 13521), "3.3010 V"},
        {"LINEAR16 exponent -10 (1/1024 V)", vout(0x16, 0xC000), "48.000 V"},
        {"LINEAR16 exponent -9", vout(0x17, 0x0266), "1.199 V"},
        {"LINEAR16 exponent 1 (2 V steps)", vout(0x01, 24), "48 V"},
        {"LINEAR16 below a tenth: millivolts", vout(0x14, 0x0004), "1.0 mV"},
        {"VID 10 mV steps", vout(0x20, 71, vid10), "1.20 V"},
        {"VID 5 mV steps", vout(0x20, 0x97, vid5), "1.000 V"},
        {"VID code 0: off", vout(0x20, 0, vid5), "0.0 V"},
        {"DIRECT m=25 R=2", vout(0x40, 2998, direct), "1.1992 V"},
        {"IEEE half at 1 V", vout(0x60, 0x3C00), "1.0000 V"},
        {"LINEAR11 milliamperes", linear11(0x8099, "A"), "2.33 mA"},
        {"LINEAR11 milliwatts", linear11(0x9806, "W"), "0.7 mW"},
        {"LINEAR11 half degrees", linear11(0xF85B, "C"), "45.5 C"},
        {"LINEAR11 zero at 1/16 A", linear11(0xE000, "A"), "0.00 A"},
        {"LINEAR11 negative", linear11(0xFFFF, "A"), "-0.5 A"},
        {"LINEAR11 coarse fan speed", linear11(0x18FA, "RPM"), "2000 RPM"},
        {"no unit", linear11(0xF85B, ""), "45.5"},
        {"step unknown: the unit's decimals", cli::withUnit(12.0034, "V"), "12.003 V"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
}

TEST(CliReadings, ColumnsHeadedWithTheUnitCarryTheNumberAloneInThatUnit) {
    EXPECT_EQ(cli::rounded(pmbus::decodeLinear11(0x8099), "A", cli::linear11Step(0x8099)),
              "0.00233");
    EXPECT_EQ(cli::rounded(0.75122, "V", 1.0 / 65536), "0.75122");
}

// Values the formats decode print in their shortest exact form: the decoders
// divide once, so that no rounding noise reaches CSV, JSON or metrics.
TEST(CliReadings, DecodedValuesPrintInTheirShortestForm) {
    const struct {
        const char* what;
        pmbus::VoutFormat format;
        std::uint16_t word;
        const char* expected;
    } cases[] = {
        {"DIRECT R=2", {pmbus::voutMode(0x40), {25, 0, 2}, true}, 8976, "3.5904"},
        {"DIRECT R=1", {pmbus::voutMode(0x40), {1, 0, 1}, true}, 1997, "199.7"},
        {"DIRECT R=1 with b", {pmbus::voutMode(0x40), {2, -1, 1}, true}, 12, "1.1"},
        {"VID 10 mV", {pmbus::voutMode(0x20), {}, false, pmbus::VidTable::Step10mV}, 61, "1.1"},
        {"VID 5 mV", {pmbus::voutMode(0x20), {}, false, pmbus::VidTable::Step5mV}, 0x8B, "0.94"},
    };
    for (const auto& c : cases) {
        double value = 0;
        ASSERT_EQ(pmbus::decodeVout(c.word, c.format, value), pmbus::FormatError::None) << c.what;
        EXPECT_EQ(cli::shortest(value), c.expected) << c.what;
    }
}

}  // namespace
