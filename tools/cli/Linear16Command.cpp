// linear16: LINEAR16 encoding and decoding with a given exponent, offline.
#include "Commands.h"
#include "LinearFormat.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct Linear16Options {
    std::string value;
    std::string exponent;
    std::string voutMode;
    bool decode = false;
};

// The exponent byte as VOUT_MODE carries it (bits 4..0).
std::uint32_t exponentByte(const Linear16Options& o) {
    if (o.exponent.empty() == o.voutMode.empty()) {
        throw UsageError("give the exponent: --exponent N or --vout-mode BYTE");
    }
    if (!o.voutMode.empty()) return parseBounded(o.voutMode, 0xFF, "VOUT_MODE");
    return static_cast<std::uint32_t>(parseSigned(o.exponent, -16, 15, "exponent")) & 0x1F;
}

int runLinear16(Context& ctx, const Linear16Options& o) {
    const std::uint32_t mode = exponentByte(o);
    Conversion c;
    c.format = "LINEAR16";
    c.exponent = static_cast<std::int32_t>(PMBusFloatConverter::signExtend(mode & 0x1F, 5));
    if (o.decode) {
        c.word = static_cast<std::uint16_t>(parseBounded(o.value, 0xFFFF, "word"));
    } else {
        c.input = parseReal(o.value, "value");
        c.word = nearestLinear16(static_cast<float>(*c.input), mode);
    }
    c.value = PMBusFloatConverter::unsigned2linear(c.word, mode);
    printConversion(ctx, c);
    return kExitOk;
}

}  // namespace

void addLinear16Command(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<Linear16Options>();
    CLI::App* sub = app.add_subcommand("linear16", "LINEAR16 encode or decode (no adapter)");
    sub->add_option("VALUE", o->value, "real value to encode, or the word with --decode")
        ->required();
    auto* exponent = sub->add_option("--exponent", o->exponent, "exponent N, -16..15")
                         ->type_name("N");
    sub->add_option("--vout-mode", o->voutMode, "VOUT_MODE byte (bits 4..0 hold N)")
        ->type_name("BYTE")
        ->excludes(exponent);
    sub->add_flag("--decode", o->decode, "VALUE is a LINEAR16 mantissa word; print its value");
    sub->footer(R"(The mantissa is a 16-bit two's complement number; values beyond it saturate.

Examples:
  ravlon linear16 1.2 --exponent -9          0x0266 (1.19921875)
  ravlon linear16 1.2 --vout-mode 0x14       0x1333 (...)
  ravlon linear16 --decode 0xA000 --vout-mode 0x14)");
    onChosen(sub, ctx, [&ctx, o] { return runLinear16(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
