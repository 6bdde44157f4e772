// get: one register read, raw or decoded from LINEAR11 / LINEAR16.
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

namespace {

struct GetOptions {
    std::string kind;
    std::string command;
    std::string address;
    std::string page;
    bool linear11 = false;
    bool linear16 = false;
};

struct Reading {
    std::uint32_t raw = 0;
    std::optional<double> real;  // the scaled reads only
};

void checkScaled(const GetOptions& o, const RegisterTarget& t) {
    if (!o.linear11 && !o.linear16) return;
    if (!t.info().word) {
        throw UsageError("--linear11 and --linear16 decode a word; " + std::string(t.info().name) +
                         " reads no word");
    }
    // LINEAR16 takes its exponent from VOUT_MODE of the page PAGE selects,
    // which need not be the page a page-plus read reaches.
    if (t.info().pagePlus && (o.linear16 || t.transactionPage() != 0)) {
        throw UsageError(std::string(o.linear16 ? "--linear16" : "scaled reads") +
                         " of page-plus kinds would not match the page; use a plain word kind "
                         "with --page");
    }
}

Reading readScaled(Ravlon& server, const GetOptions& o, const RegisterTarget& t) {
    Reading r;
    double real = 0.0;
    const Status status = o.linear11 ? server.get_Literal(t.command, t.address, real, r.raw, t.kind)
                                     : server.get_Linear(t.command, t.address, real, r.raw, t.kind);
    if (status != Successful) {
        // get_Linear reads VOUT_MODE first; its failure looks the same.
        const std::string what = o.linear16 ? "read of VOUT_MODE (0x20), then of " + describe(t)
                                            : "read of " + describe(t);
        throw BusError(failed(what, status));
    }
    r.real = real;
    return r;
}

Reading readOnce(Ravlon& server, const GetOptions& o, const RegisterTarget& t) {
    if (o.linear11 || o.linear16) return readScaled(server, o, t);
    Reading r;
    const Status status = readRegister(server, t, r.raw);
    if (status != Successful) throw BusError(failed("read of " + describe(t), status));
    return r;
}

void print(Context& ctx, const RegisterTarget& t, const Reading& r) {
    const int digits = 2 * t.info().readBytes;
    if (!ctx.json()) {
        if (r.real) ctx.out() << shortest(*r.real) << " (" << hex(r.raw, digits) << ")\n";
        else ctx.out() << hex(r.raw, digits) << '\n';
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject();
    writeTargetFields(json, t);
    json.field("value", r.raw).key("real").value(r.real);
    json.endObject().endDocument();
}

int runGet(Context& ctx, const GetOptions& o) {
    const RegisterTarget t = parseTarget(o.kind, o.command, o.address, o.page, Direction::Read);
    checkScaled(o, t);
    Ravlon& server = ctx.session().server();
    Reading reading;
    onPage(server, t.address, t.pageToSelect(), [&] { reading = readOnce(server, o, t); });
    print(ctx, t, reading);
    return kExitOk;
}

}  // namespace

void addGetCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<GetOptions>();
    CLI::App* sub = app.add_subcommand("get", "read one register");
    sub->add_option("KIND", o->kind, "transaction kind (see below)")->required();
    sub->add_option("CMD", o->command, "command code (0 for kinds that send none)")->required();
    sub->add_option("ADDR", o->address, "8-bit slave address byte")->required();
    sub->add_option("--page", o->page,
                    "page: inside the transaction for page-plus kinds (default 0), else selected "
                    "with PAGE first and put back afterwards")
        ->type_name("P");
    auto* l11 = sub->add_flag("--linear11", o->linear11, "decode the word as LINEAR11");
    sub->add_flag("--linear16", o->linear16,
                  "decode the word as LINEAR16 with the device's VOUT_MODE exponent")
        ->excludes(l11);
    sub->footer(std::string(kindHelp()) + R"(
Prints the value in hexadecimal; with --linear11/--linear16 the real value first.

Examples:
  ravlon get word 0x8B 0xB0                 READ_VOUT of the current page
  ravlon get word 0x8B 0xB0 --page 1 --linear16
  ravlon get ppw 0x8C 0xB0 --page 1         READ_IOUT of page 1 by PAGE_PLUS_READ
  ravlon get receive 0 0x40                 Receive Byte
  ravlon --pec on get byte 0x98 0xB0)");
    onChosen(sub, ctx, [&ctx, o] { return runGet(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
