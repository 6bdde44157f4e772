// scan: every device that answers, with what it says it is.
#include "BringUpCommands.h"
#include "Commands.h"
#include "DeviceIdentity.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct ScanOptions {
    std::vector<std::string> addresses;
};

void printText(std::ostream& out, const DeviceIdentity& d) {
    const auto line = [&](std::string_view name, const std::string& value) {
        out << "  " << name << std::string(16 - name.size(), ' ') << value << '\n';
    };
    const auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("-"); };
    out << addressText(d.address) << '\n';
    line("MFR_ID", text(d.mfrId));
    line("MFR_MODEL", text(d.model));
    line("MFR_REVISION", text(d.revision));
    line("MFR_SERIAL", text(d.serial));
    line("MFR_DATE", text(d.date));
    line("PMBUS_REVISION",
         d.pmbusRevision ? hex(*d.pmbusRevision) + " " + pmbusRevisionText(*d.pmbusRevision) : "-");
    line("CAPABILITY",
         d.capability ? hex(*d.capability) + " " + capabilityText(*d.capability) : "-");
    line("PAGES", std::to_string(d.pages.size()));
    for (const PageIdentity& p : d.pages) {
        const std::string name =
            p.page ? "page " + std::to_string(*p.page) : std::string("no PAGE");
        line(name,
             p.voutMode ? "VOUT_MODE " + hex(*p.voutMode) + " " + voutModeText(*p.voutMode) : "-");
    }
}

void printJson(JsonWriter& json, const DeviceIdentity& d) {
    json.beginObject().field("address", addressText(d.address));
    json.field("mfr_id", d.mfrId).field("mfr_model", d.model).field("mfr_revision", d.revision);
    json.field("mfr_serial", d.serial).field("mfr_date", d.date);
    json.key("pmbus_revision").beginObject();
    json.key("raw").value(d.pmbusRevision ? std::optional(hex(*d.pmbusRevision)) : std::nullopt);
    json.key("part1").value(d.pmbusRevision
                                ? std::optional("1." + std::to_string(*d.pmbusRevision >> 4))
                                : std::nullopt);
    json.key("part2").value(d.pmbusRevision
                                ? std::optional("1." + std::to_string(*d.pmbusRevision & 0x0F))
                                : std::nullopt);
    json.endObject();
    json.key("capability").beginObject();
    if (d.capability) {
        const std::uint8_t c = *d.capability;
        static constexpr int kKhz[] = {100, 400, 1000, 0};
        json.field("raw", hex(c))
            .field("pec", (c & 0x80) != 0)
            .field("max_bus_khz", kKhz[(c >> 5) & 3]);
        json.field("smbalert", (c & 0x10) != 0)
            .field("numeric_format", (c & 0x08) ? "IEEE half" : "linear/direct");
    }
    json.endObject();
    json.key("pages").beginArray();
    for (const PageIdentity& p : d.pages) {
        json.beginObject().key("page").value(p.page);
        json.key("vout_mode").value(p.voutMode ? std::optional(hex(*p.voutMode)) : std::nullopt);
        json.key("vout_format")
            .value(p.voutMode ? std::optional(voutModeText(*p.voutMode)) : std::nullopt);
        json.endObject();
    }
    json.endArray().endObject();
}

}  // namespace

int runScan(Context& ctx, const std::vector<std::string>& only) {
    std::vector<std::uint8_t> addresses;
    for (const std::string& a : only) addresses.push_back(parseAddress(a));
    Ravlon& server = ctx.session().server();
    std::vector<DeviceIdentity> devices;
    if (addresses.empty()) {
        devices = identifyBus(server);
    } else {
        for (const std::uint8_t a : addresses) devices.push_back(identify(server, a));
    }
    if (devices.empty()) throw BusError("scan: no device answers on the bus");
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().key("devices").beginArray();
        for (const DeviceIdentity& d : devices) printJson(json, d);
        json.endArray().endObject().endDocument();
        return kExitOk;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) ctx.out() << '\n';
        printText(ctx.out(), devices[i]);
    }
    return kExitOk;
}

void addScanCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<ScanOptions>();
    CLI::App* sub = app.add_subcommand(
        "scan", "identify every device on the bus (MFR_ texts, revision, capability, pages)");
    sub->add_option("ADDR", o->addresses, "only these addresses (default: every one that answers)");
    sub->footer(R"(
For each device: MFR_ID, MFR_MODEL, MFR_REVISION, MFR_SERIAL and MFR_DATE as
text, PMBUS_REVISION and CAPABILITY decoded, the pages and each page's
VOUT_MODE. What a device does not answer shows as "-" (null in JSON).

Examples:
  ravlon scan
  ravlon scan 0x5c
  ravlon --json scan
  ravlon detect -v                     the same as scan)");
    onChosen(sub, ctx, [&ctx, o] { return runScan(ctx, o->addresses); });
}

}  // namespace Korvane::Ravlon::cli
