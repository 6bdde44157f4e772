// alerts: the devices that pull SMBALERT#, by reads of the Alert Response
// Address until nobody answers, each named with its status; --clear sends
// them CLEAR_FAULTS, --watch logs alerts as JSON lines.
#include <sstream>

#include "AlertResponse.h"
#include "BringUpCommands.h"
#include "Commands.h"
#include "DeviceAccess.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "StatusReport.h"
#include "TelemetryTable.h"

namespace Korvane::Ravlon::cli {

namespace {

struct AlertsOptions {
    bool clear = false;
    std::optional<std::string> watch;
    std::optional<std::string> log;
    std::optional<std::string> count;
};

void clear(Ravlon& server, const std::vector<Alert>& alerts) {
    for (const Alert& a : alerts) {
        DeviceAccess device(server, a.address);
        if (!device.send(pmbus::kClearFaults))
            throw BusError("CLEAR_FAULTS at " + addressText(a.address) + " was refused");
    }
}

void jsonLine(std::ostream& out, const Alert& a, const std::optional<std::string>& time,
              bool cleared) {
    JsonWriter json(out);
    json.beginObject();
    if (time) json.field("time", *time);
    json.field("address", addressText(a.address));
    json.key("status_word")
        .value(a.status.top ? std::optional(hex(a.status.top->value, 4)) : std::nullopt);
    json.field("status", statusCell(a.status)).field("cleared", cleared).endObject().endDocument();
}

int runOnce(Context& ctx, const AlertsOptions& o) {
    Ravlon& server = ctx.session().server();
    std::vector<Alert> alerts = readAlerts(server);
    if (o.clear) clear(server, alerts);
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().key("alerts").beginArray();
        for (const Alert& a : alerts) {
            json.beginObject().field("address", addressText(a.address));
            json.key("status_word")
                .value(a.status.top ? std::optional(hex(a.status.top->value, 4)) : std::nullopt);
            json.field("status", statusCell(a.status)).endObject();
        }
        json.endArray().field("cleared", o.clear).endObject().endDocument();
        return kExitOk;
    }
    if (alerts.empty()) ctx.out() << "no device pulls SMBALERT#\n";
    for (const Alert& a : alerts) {
        ctx.out() << addressText(a.address) << "  "
                  << (a.status.top ? std::string(pmbus::statusRegister(a.status.top->code)->name) +
                                         " " + hex(a.status.top->value, 4) + "  "
                                   : std::string())
                  << statusCell(a.status) << (o.clear ? "  (cleared)" : "") << '\n';
    }
    return kExitOk;
}

int runWatch(Context& ctx, const AlertsOptions& o) {
    const double interval = parseReal(*o.watch, "watch interval");
    if (!(interval >= 0.001 && interval <= 3600))
        throw UsageError("watch interval out of range (0.001..3600 s)");
    const long count = o.count ? parseSigned(*o.count, 1, 1000000000, "count") : 0;
    Ravlon& server = ctx.session().server();
    std::string logged;  // the log file's text: it is written whole after each alert
    for (long round = 1; count == 0 || round <= count; ++round) {
        std::vector<Alert> alerts = readAlerts(server);
        if (o.clear) clear(server, alerts);
        const std::string time = utcNow();
        for (const Alert& a : alerts) {
            std::ostringstream line;
            jsonLine(line, a, time, o.clear);
            if (o.log)
                logged += line.str();
            else
                ctx.out() << line.str() << std::flush;
        }
        if (o.log && !alerts.empty() && !ctx.host().writeFile(*o.log, logged)) {
            throw BusError("alerts: cannot write " + *o.log);
        }
        if ((count == 0 || round < count) && !ctx.host().pause(interval)) break;
    }
    return kExitOk;
}

}  // namespace

void addAlertsCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<AlertsOptions>();
    CLI::App* sub = app.add_subcommand(
        "alerts", "the devices that pull SMBALERT#, by the Alert Response Address");
    sub->add_flag("--clear", o->clear, "send CLEAR_FAULTS to each alerting device");
    addOptionalText(sub, "--watch", o->watch,
                    "poll every S seconds and log each alert as a JSON line")
        ->type_name("S");
    addOptionalText(sub, "--log", o->log, "with --watch: the JSON lines go to FILE")
        ->type_name("FILE");
    addOptionalText(sub, "--count", o->count, "with --watch: stop after N polls")->type_name("N");
    sub->footer(R"(
Reads the Alert Response Address (7-bit 0x0C) until no device answers: the
device with the lowest address answers first and then lets go of SMBALERT#.
Each is shown with its status; --clear sends it CLEAR_FAULTS.

Examples:
  ravlon alerts
  ravlon alerts --clear
  ravlon alerts --watch 1 --log alerts.jsonl)");
    onChosen(sub, ctx, [&ctx, o] {
        if ((o->log || o->count) && !o->watch)
            throw UsageError("--log and --count go with --watch");
        return o->watch ? runWatch(ctx, *o) : runOnce(ctx, *o);
    });
}

}  // namespace Korvane::Ravlon::cli
