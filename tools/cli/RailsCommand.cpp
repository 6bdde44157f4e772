// rails: each page's readings beside their warning and fault limits, as a
// person reads a rail at a glance: OPERATION and ON_OFF_CONFIG in words, the
// fault responses decoded, the status flags.
#include "BringUpCommands.h"
#include "BusProbe.h"
#include "Commands.h"
#include "DeviceAccess.h"
#include "DeviceIdentity.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "OutputControl.h"
#include "PageSelection.h"
#include "StatusReport.h"
#include "Values.h"
#include "ravlon/FaultCleanup.h"

namespace Korvane::Ravlon::cli {

namespace {

struct Limit {
    std::string_view label;
    std::uint8_t code;
};

// A reading and its limits, lowest first.
struct RailReading {
    std::string_view name;
    std::uint8_t code;
    std::array<Limit, 4> limits;
    std::size_t count;
};

constexpr RailReading kRailReadings[] = {
    {"VOUT",
     0x8B,
     {{{"UV fault", 0x44}, {"UV warn", 0x43}, {"OV warn", 0x42}, {"OV fault", 0x40}}},
     4},
    {"IOUT", 0x8C, {{{"OC warn", 0x4A}, {"OC fault", 0x46}}}, 2},
    {"VIN",
     0x88,
     {{{"UV fault", 0x59}, {"UV warn", 0x58}, {"OV warn", 0x57}, {"OV fault", 0x55}}},
     4},
    {"IIN", 0x89, {{{"OC warn", 0x5D}, {"OC fault", 0x5B}}}, 2},
    {"TEMP1",
     0x8D,
     {{{"UT fault", 0x53}, {"UT warn", 0x52}, {"OT warn", 0x51}, {"OT fault", 0x4F}}},
     4},
    {"POUT", 0x96, {{{"OP warn", 0x6A}, {"OP fault", 0x68}}}, 2},
    {"PIN", 0x97, {{{"OP warn", 0x6B}}}, 1},
};

struct Response {
    std::string_view name;
    std::uint8_t code;
};

constexpr Response kResponses[] = {
    {"VOUT_OV", 0x41}, {"VOUT_UV", 0x45}, {"IOUT_OC", 0x47}, {"OT", 0x50},      {"UT", 0x54},
    {"VIN_OV", 0x56},  {"VIN_UV", 0x5A},  {"IIN_OC", 0x5C},  {"POUT_OP", 0x69},
};

std::string faultResponseText(std::uint8_t response) {
    const unsigned mode = response >> 6;
    const unsigned retries = (response >> 3) & 7;
    const unsigned delay = response & 7;
    const std::string retry = retries == 0   ? "latch off"
                              : retries == 7 ? "retry for ever"
                                             : "retry " + std::to_string(retries);
    switch (mode) {
        case 0: return "ignore";
        case 1: return "continue for delay " + std::to_string(delay) + ", then shut down, " + retry;
        case 2: return "shut down, " + retry + (retries ? ", delay " + std::to_string(delay) : "");
        default: return "off while it lasts";
    }
}

std::string onOffConfigText(std::uint8_t config) {
    if (!(config & 0x10)) return "on whenever input power is present";
    std::string text;
    if (config & 0x08) text += "OPERATION switches";
    if (config & 0x04)
        text += std::string(text.empty() ? "" : " and ") + "CONTROL pin (active " +
                ((config & 0x02) ? "high" : "low") + ") switches";
    if (text.empty()) text = "neither OPERATION nor CONTROL switches";
    return text + ((config & 0x01) ? ", off at once" : ", off with TOFF_DELAY");
}

struct RailOptions {
    std::vector<std::string> addresses;
    std::optional<std::string> page;
};

struct LimitValue {
    std::string_view label;
    double value;
    double step;  // how finely its word carries it
};

struct ReadingRow {
    const RailReading* reading;
    std::optional<double> value;
    double step;  // how finely its word carries it
    std::vector<LimitValue> limits;
};

struct PageRail {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> page;
    std::optional<std::uint16_t> operation, onOffConfig;
    std::vector<ReadingRow> rows;
    std::vector<std::pair<std::string_view, std::uint8_t>> responses;
    StatusReport status;
};

PageRail readPage(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> page) {
    PageRail rail{address, page, {}, {}, {}, {}, {}};
    onPage(server, address, page, [&] {
        DeviceAccess device(server, address);
        pmbus::FaultCleanup cleanup(server,
                                    address);  // the commands the device lacks set STATUS_CML
        rail.operation = device.raw(pmbus::kOperation);
        rail.onOffConfig = device.raw(pmbus::kOnOffConfig);
        for (const RailReading& r : kRailReadings) {
            const pmbus::Command& c = pmbusCommand(r.code);
            const auto word = device.raw(c);
            ReadingRow row{&r, word ? device.real(c, *word) : std::nullopt, 0, {}};
            if (!row.value) continue;
            row.step = device.step(c, *word);
            for (const Limit& l : std::span(r.limits).first(r.count)) {
                const pmbus::Command& lc = pmbusCommand(l.code);
                const auto limit = device.raw(lc);
                const auto v = limit ? device.real(lc, *limit) : std::nullopt;
                if (v) row.limits.push_back({l.label, *v, device.step(lc, *limit)});
            }
            rail.rows.push_back(std::move(row));
        }
        for (const Response& r : kResponses) {
            if (const auto v = device.raw(r.code))
                rail.responses.emplace_back(r.name, static_cast<std::uint8_t>(*v));
        }
        cleanup.finish();
        rail.status = readStatus([&](std::uint8_t code) { return device.raw(code); });
    });
    return rail;
}

void printText(std::ostream& out, const PageRail& r) {
    out << addressText(r.address) << (r.page ? " page " + std::to_string(*r.page) : std::string())
        << '\n';
    if (r.operation)
        out << "  OPERATION      " << hex(*r.operation) << " "
            << operationText(static_cast<std::uint8_t>(*r.operation)) << '\n';
    if (r.onOffConfig)
        out << "  ON_OFF_CONFIG  " << hex(*r.onOffConfig) << " "
            << onOffConfigText(static_cast<std::uint8_t>(*r.onOffConfig)) << '\n';
    for (const ReadingRow& row : r.rows) {
        const std::string_view unit = pmbusCommand(row.reading->code).unit;
        std::string line = "  " + std::string(row.reading->name);
        line += std::string(17 - line.size(), ' ') + withUnit(*row.value, unit, row.step);
        if (!row.limits.empty()) {
            line += " (";
            for (std::size_t i = 0; i < row.limits.size(); ++i) {
                line += (i ? ", " : "") + std::string(row.limits[i].label) + " " +
                        withUnit(row.limits[i].value, unit, row.limits[i].step);
            }
            line += ")";
        }
        out << line << '\n';
    }
    for (const auto& [name, value] : r.responses) {
        out << "  " << name << std::string(15 - name.size(), ' ') << hex(value) << " "
            << faultResponseText(value) << '\n';
    }
    out << "  STATUS         " << statusCell(r.status) << '\n';
}

void printJson(JsonWriter& json, const PageRail& r) {
    json.beginObject().field("address", addressText(r.address)).key("page").value(r.page);
    json.key("operation").value(r.operation ? std::optional(hex(*r.operation)) : std::nullopt);
    json.key("operation_text")
        .value(r.operation ? std::optional(operationText(static_cast<std::uint8_t>(*r.operation)))
                           : std::nullopt);
    json.key("on_off_config")
        .value(r.onOffConfig ? std::optional(hex(*r.onOffConfig)) : std::nullopt);
    json.key("readings").beginObject();
    for (const ReadingRow& row : r.rows) {
        json.key(row.reading->name)
            .beginObject()
            .field("value", *row.value)
            .field("unit", pmbusCommand(row.reading->code).unit);
        json.key("limits").beginObject();
        for (const LimitValue& l : row.limits) json.field(l.label, l.value);
        json.endObject().endObject();
    }
    json.endObject().key("responses").beginObject();
    for (const auto& [name, value] : r.responses) json.field(name, faultResponseText(value));
    json.endObject().field("status", statusCell(r.status)).endObject();
}

int runRails(Context& ctx, const RailOptions& o) {
    Ravlon& server = ctx.session().server();
    std::vector<std::uint8_t> addresses;
    for (const std::string& a : o.addresses) addresses.push_back(parseAddress(a));
    if (addresses.empty()) addresses = answeringAddresses(server);
    const auto page = parsePage(o.page);
    std::vector<PageRail> rails;
    for (const std::uint8_t address : addresses) {
        if (page) {
            rails.push_back(readPage(server, address, page));
            continue;
        }
        for (const PageIdentity& p : identify(server, address).pages)
            rails.push_back(readPage(server, address, p.page));
    }
    if (rails.empty()) throw BusError("rails: no device answers on the bus");
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().key("rails").beginArray();
        for (const PageRail& r : rails) printJson(json, r);
        json.endArray().endObject().endDocument();
        return kExitOk;
    }
    for (std::size_t i = 0; i < rails.size(); ++i) {
        if (i) ctx.out() << '\n';
        printText(ctx.out(), rails[i]);
    }
    return kExitOk;
}

}  // namespace

void addRailsCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<RailOptions>();
    CLI::App* sub = app.add_subcommand(
        "rails",
        "each page's readings beside their limits, the output's state and fault responses");
    sub->add_option("ADDR", o->addresses, "only these addresses (default: every one that answers)");
    addPageOption(sub, o->page);
    sub->footer(R"(
For each page: OPERATION and ON_OFF_CONFIG in words; VOUT, IOUT, VIN, IIN,
TEMP1, POUT and PIN beside the warning and fault limits the device answers;
each *_FAULT_RESPONSE decoded (ignore, shut down and latch off or retry N
times, off while it lasts); the status flags.

Examples:
  ravlon rails
  ravlon rails 0x5c --page 0
  ravlon --json rails 0x5c)");
    onChosen(sub, ctx, [&ctx, o] { return runRails(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
