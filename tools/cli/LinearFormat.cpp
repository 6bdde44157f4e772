#include "LinearFormat.h"

#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

void printConversion(Context& ctx, const Conversion& c) {
    if (!ctx.json()) {
        if (c.input)
            ctx.out() << hex(c.word, 4) << " (" << shortest(c.value) << ")\n";
        else
            ctx.out() << shortest(c.value) << '\n';
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject().field("format", c.format).field("word", c.word).field("value", c.value);
    json.key("input").value(c.input);
    if (c.exponent) json.field("exponent", *c.exponent);
    json.endObject().endDocument();
}

}  // namespace Korvane::Ravlon::cli
