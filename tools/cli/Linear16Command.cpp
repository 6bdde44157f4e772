// linear16: LINEAR16 encoding and decoding with a given exponent, offline.
#include "Commands.h"
#include "LinearFormat.h"
#include "Numbers.h"
#include "Values.h"

namespace Korvane::Ravlon::cli {

namespace {

struct Linear16Options {
    std::string value;
    // Both ways of giving the exponent stay optional text, so that voutModeByte can tell an option
    // left out from one given and parses only the one in use.
    std::optional<std::string> exponent;
    std::optional<std::string> voutMode;
    ValueOptions values;
    bool decode = false;
    bool signedMantissa = false;
};

// The VOUT_MODE byte: given, or linear mode with the exponent in bits 4..0.
std::uint8_t voutModeByte(const Linear16Options& o) {
    // The two has_value() results are equal when both options are given and when neither is, so
    // one test refuses both cases.
    if (o.exponent.has_value() == o.voutMode.has_value()) {
        throw UsageError("give the exponent: --exponent N or --vout-mode BYTE");
    }
    if (o.voutMode) return static_cast<std::uint8_t>(parseBounded(*o.voutMode, 0xFF, "VOUT_MODE"));
    // The mask keeps the exponent's five two's complement bits and leaves the upper three, the
    // mode bits, zero for linear mode: -9 becomes 0x17 and 5 stays 0x05.
    return static_cast<std::uint8_t>(parseSigned(*o.exponent, -16, 15, "exponent") & 0x1F);
}

// Encodes and decodes as a device in that VOUT_MODE does: an unsigned
// mantissa in linear mode (two's complement with --signed, as VOUT_TRIM),
// direct with --coefficients, IEEE half, VID with --vid-table; what the
// format cannot carry is refused.
int runLinear16(Context& ctx, const Linear16Options& o) {
    // --exponent has become a mode byte too by this point, so the codec is built the same way for
    // either option.
    const std::uint8_t mode = voutModeByte(o);
    const ValueCodec codec(mode, o.values, o.signedMantissa);
    Conversion c;
    c.format = "LINEAR16";
    const pmbus::VoutMode parts = pmbus::voutMode(mode);
    // Other modes have no exponent, so it stays empty and the JSON output leaves it out.
    if (parts.kind == pmbus::VoutModeKind::Linear) c.exponent = parts.exponent;
    if (o.decode) {
        c.word = static_cast<std::uint16_t>(parseBounded(o.value, 0xFFFF, "word"));
    } else {
        c.input = parseReal(o.value, "value");
        // With exponent -9, 1.2 is 614.4 steps of 1/512; it is stored as 614 = 0x0266 and reads
        // back as 1.19921875.
        c.word = codec.encode(*c.input);
    }
    // The word is decoded after encoding too, so the printed value is what the word holds and not
    // what was typed. When the codec has no real value for it, the codec's own text becomes the
    // error message.
    const auto value = codec.real(c.word);
    if (!value) throw UsageError(codec.text(c.word, 4));
    c.value = *value;
    printConversion(ctx, c);
    return kExitOk;
}

}  // namespace

void addLinear16Command(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<Linear16Options>();
    CLI::App* sub = app.add_subcommand("linear16", "LINEAR16 encode or decode (no adapter)");
    sub->add_option("VALUE", o->value, "real value to encode, or the word with --decode")
        ->required();
    auto* exponent =
        addOptionalText(sub, "--exponent", o->exponent, "exponent N, -16..15 (linear mode)")
            ->type_name("N");
    addOptionalText(sub, "--vout-mode", o->voutMode, "VOUT_MODE byte: its mode bits say the format")
        ->type_name("BYTE")
        ->excludes(exponent);
    sub->add_flag("--decode", o->decode, "VALUE is a word; print its value");
    sub->add_flag("--signed", o->signedMantissa,
                  "a two's complement mantissa, as VOUT_TRIM and VOUT_CAL_OFFSET carry");
    addOptionalText(sub, "--coefficients", o->values.coefficients, "direct mode: m,b,R")
        ->type_name("M,B,R");
    addOptionalText(sub, "--vid-table", o->values.vidTable, "VID mode: 5mV or 10mV")
        ->type_name("TABLE");
    sub->footer(R"(The VOUT format as a device in that VOUT_MODE reads it: in linear mode an
unsigned 16-bit mantissa times 2^N; VOUT_MODE in direct mode takes --coefficients,
IEEE half precision converts by its own rule, VID takes --vid-table. A value the
format cannot carry (negative, too large) is refused.

Examples:
  ravlon linear16 1.2 --exponent -9          0x0266 (1.19921875)
  ravlon linear16 48 --vout-mode 0x16        0xc000 (48)
  ravlon linear16 --decode 0xA000 --vout-mode 0x14
  ravlon linear16 5 --vout-mode 0x60         IEEE half: 0x4500 (5)
  ravlon linear16 12 --vout-mode 0x40 --coefficients 125,0,1)");
    onChosen(sub, ctx, [&ctx, o] { return runLinear16(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
