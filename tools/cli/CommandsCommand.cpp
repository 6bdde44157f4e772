// commands: the PMBus command table the tool knows names from.
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Shared by the parser and the deferred run: --mfr writes this flag while the line is parsed, and
// runCommands reads it later.
struct CommandsOptions {
    bool manufacturer = false;
};

int runCommands(Context& ctx, const CommandsOptions& o) {
    // Engaged only under --json, so the rest of the function tests the optional itself to choose
    // between one JSON document and a text table.
    std::optional<JsonWriter> json;
    if (ctx.json()) {
        json.emplace(ctx.out());
        json->beginObject().key("commands").beginArray();
    } else {
        ctx.out()
            << "CODE  NAME                        KIND                FORMAT    UNIT   ACCESS\n";
    }
    for (const pmbus::Command& c : pmbus::commands()) {
        if (pmbus::isManufacturerSpecific(c.code) && !o.manufacturer) continue;
        if (json) {
            json->beginObject().field("code", hex(c.code)).field("name", c.name);
            json->field("transaction", pmbus::transactionName(c.transaction))
                .field("format", pmbus::formatName(c.format));
            json->field("unit", c.unit).field("access", pmbus::accessName(c.access)).endObject();
            continue;
        }
        char line[128];
        // The std::string copies give %s terminated text and live until the call returns. The
        // widths are minimums that match the header's columns, and snprintf cuts a row at 127
        // characters instead of overrunning the buffer.
        std::snprintf(line, sizeof line, "%s  %-26s  %-18s  %-8s  %-5s  %s", hex(c.code).c_str(),
                      std::string(c.name).c_str(),
                      std::string(pmbus::transactionName(c.transaction)).c_str(),
                      std::string(pmbus::formatName(c.format)).c_str(),
                      std::string(c.unit.empty() ? "-" : c.unit).c_str(),
                      std::string(pmbus::accessName(c.access)).c_str());
        ctx.out() << line << '\n';
    }
    // The closing text line stands in for the codes skipped above, so it appears only without
    // --mfr; the JSON form just leaves them out.
    if (json)
        json->endArray().endObject().endDocument();
    else if (!o.manufacturer)
        ctx.out() << "0xd0..0xfd  MFR_SPECIFIC_D0..MFR_SPECIFIC_FD (manufacturer-specific; --mfr "
                     "lists them)\n";
    return kExitOk;
}

}  // namespace

void addCommandsCommand(CLI::App& app, Context& ctx) {
    // Parsing and the action both happen after this function has returned, so the options live on
    // the heap and the lambda's copy of the pointer keeps them alive.
    auto o = std::make_shared<CommandsOptions>();
    CLI::App* sub = app.add_subcommand("commands", "the PMBus command table (no adapter)");
    sub->add_flag("--mfr", o->manufacturer, "list the manufacturer-specific codes 0xD0..0xFD too");
    sub->footer(R"(Every name here may stand for its code wherever a command is asked for, in
any case; the kind, format and unit are what get and set use by default.

Examples:
  ravlon commands
  ravlon commands | grep VOUT
  ravlon --json commands)");
    onChosen(sub, ctx, [&ctx, o] { return runCommands(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
