// linear11: LINEAR11 encoding and decoding, offline.
#include "Commands.h"
#include "LinearFormat.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct Linear11Options {
    std::string value;
    bool decode = false;
};

int runLinear11(Context& ctx, const Linear11Options& o) {
    Conversion c;
    c.format = "LINEAR11";
    // A word written as a word (0x...) is decoded; a value is encoded.
    const bool word = o.decode || (o.value.size() > 2 && o.value[0] == '0' &&
                                   (o.value[1] == 'x' || o.value[1] == 'X'));
    if (word) {
        c.word = static_cast<std::uint16_t>(parseBounded(o.value, 0xFFFF, "word"));
    } else {
        c.input = parseReal(o.value, "value");
        // The library's encoder takes single precision, as the devices' set-points do.
        c.word = static_cast<std::uint16_t>(
            PMBusFloatConverter::float2unsigned(static_cast<float>(*c.input)));
    }
    c.value = PMBusFloatConverter::unsigned2literal(c.word);
    printConversion(ctx, c);
    return kExitOk;
}

}  // namespace

void addLinear11Command(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<Linear11Options>();
    CLI::App* sub = app.add_subcommand("linear11", "LINEAR11 encode or decode (no adapter)");
    sub->add_option("VALUE", o->value, "real value to encode, or the word with --decode")
        ->required();
    sub->add_flag("--decode", o->decode,
                  "VALUE is a LINEAR11 word; print its real value (a 0x word needs no flag)");
    sub->footer(R"(Encoding prints the word and, in brackets, the value it reads back as.
Values beyond the format's range saturate.

Examples:
  ravlon linear11 3.3              0xc34d (3.30078125)
  ravlon linear11 0xD300           12
  ravlon linear11 --decode 54016   12
  ravlon linear11 -- -0.25)");
    onChosen(sub, ctx, [&ctx, o] { return runLinear11(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
