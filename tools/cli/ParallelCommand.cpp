// parallel: the adapter's 16-bit parallel port, read or written.
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct ParallelOptions {
    std::string value;
};

int runParallel(Context& ctx, const ParallelOptions& o) {
    // An omitted VALUE leaves the string empty, which means read. Writing zero still counts as a
    // write, because the test is on the text "0" and not on the number.
    const bool writing = !o.value.empty();
    std::uint32_t value = writing ? parseBounded(o.value, 0xFFFF, "port value") : 0;
    // The question shows the parsed number in four hex digits, so 255 is asked about as 0x00ff. It
    // comes before the port is touched.
    if (writing) ctx.confirm("write " + hex(value, 4) + " to the parallel port?");
    Ravlon& server = ctx.session().server();
    // A read fills `value` by reference and a write leaves it as parsed, so the JSON below reports
    // the right number in both cases.
    const Status status = writing ? server.put_Parallel(value) : server.get_Parallel(value);
    if (status != Successful) {
        throw BusError(failed(writing ? "parallel port write" : "parallel port read", status));
    }
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("parallel", value).endObject().endDocument();
    } else if (!writing) {
        ctx.out() << hex(value, 4) << '\n';
    }
    return kExitOk;
}

}  // namespace

void addParallelCommand(CLI::App& app, Context& ctx) {
    // The callback's copy of the shared pointer keeps the options alive after this function
    // returns; parsing fills them later.
    auto o = std::make_shared<ParallelOptions>();
    CLI::App* sub = app.add_subcommand("parallel", "read or write the adapter's parallel port");
    sub->add_option("VALUE", o->value, "16-bit value to write; without it the port is read");
    sub->footer(R"(Examples:
  ravlon parallel
  ravlon parallel 0x00FF)");
    onChosen(sub, ctx, [&ctx, o] { return runParallel(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
