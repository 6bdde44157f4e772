// get: one register read, shown as the PMBus command table says (volts,
// amperes, status flags) or raw.
#include "BlockTransfer.h"
#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "Values.h"

namespace Korvane::Ravlon::cli {

namespace {

struct GetOptions {
    TargetText target;
    ValueOptions value;
};

void print(Context& ctx, const RegisterTarget& t, const ValueCodec& codec, std::uint32_t raw) {
    const int digits = 2 * t.info().readBytes;
    if (!ctx.json()) {
        ctx.out() << codec.text(raw, digits) << '\n';
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject();
    writeTargetFields(json, t);
    json.field("raw", hex(raw, digits)).key("value").value(codec.real(raw));
    json.field("unit", codec.unit());
    if (codec.voutMode()) json.field("vout_mode", hex(*codec.voutMode()));
    if (codec.scale() == Scale::Status) {
        json.key("flags").beginArray();
        for (const pmbus::StatusFlag& f :
             pmbus::statusRegister(static_cast<std::uint8_t>(t.command))->flags) {
            if ((raw & f.mask) != 0) json.value(f.name);
        }
        json.endArray();
    }
    json.endObject().endDocument();
}

int runGet(Context& ctx, const GetOptions& o) {
    const RegisterTarget t = parseTarget(o.target, Direction::Read);
    if (t.kind == ReadWriteBlock) return readBlock(ctx, t, o.value.raw);
    ValueCodec codec(t, o.value);
    codec.checkPagePlus(t);
    Ravlon& server = ctx.session().server();
    onPage(server, t.address, t.pageToSelect(), [&] {
        codec.readFormat(server, t);
        std::uint32_t raw = 0;
        const Status status = readRegister(server, t, raw);
        if (status != Successful)
            throw BusError(failedRead(server, t, "read of " + describe(t), status));
        print(ctx, t, codec, raw);
    });
    return kExitOk;
}

}  // namespace

CLI::Option* addOptionalText(CLI::App* sub, const std::string& name,
                             std::optional<std::string>& given, const std::string& help) {
    // The callback runs only when the option is on the command line; otherwise `given` stays
    // empty. It is held by reference and must outlive parsing, which is why callers pass fields of
    // their shared options object.
    return sub->add_option_function<std::string>(
        name, [&given](const std::string& text) { given = text; }, help);
}

void addTargetArguments(CLI::App* sub, TargetText& t) {
    sub->add_option("ADDR", t.address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", t.command, "command: a PMBus name (READ_VOUT) or a code (0x8B)")
        ->required();
}

void addPageOption(CLI::App* sub, std::optional<std::string>& page) {
    addOptionalText(sub, "--page", page,
                    "page: selected with PAGE first and put back afterwards (inside the "
                    "transaction for page-plus kinds, default 0)")
        ->type_name("P");
}

void addGetCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<GetOptions>();
    CLI::App* sub = app.add_subcommand("get", "read one register");
    addTargetArguments(sub, o->target);
    addOptionalText(sub, "KIND", o->target.kind,
                    "transaction kind (default: from the command table)");
    addPageOption(sub, o->target.page);
    addValueOptions(sub, o->value);
    sub->footer(std::string(kindHelp()) + R"(
Shows the value as the PMBus command table says: VOUT commands in volts by the
device's VOUT_MODE (linear, direct, IEEE half; VID raw unless --vid-table),
LINEAR11 commands in their unit, status registers with their flag names; block
commands are read with block-read. --raw shows the word.

Examples:
  ravlon get 0x58 READ_VOUT                 READ_VOUT of the current page
  ravlon get 0x58 read_vout --page 1
  ravlon get 0x58 0x8B --raw                the word
  ravlon get 0x58 STATUS_WORD
  ravlon get 0x58 0x8C ppw --page 1         READ_IOUT of page 1 by PAGE_PLUS_READ
  ravlon get 0x20 0 receive                 Receive Byte
  ravlon --pec on get 0x58 PMBUS_REVISION)");
    onChosen(sub, ctx, [&ctx, o] { return runGet(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
