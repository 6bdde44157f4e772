// serve: a live dashboard, Prometheus metrics and a JSON API over HTTP,
// polling telemetry of the devices until interrupted.
#include "ServeCommand.h"

#include <iostream>

#include "Service.h"
#include "platform/serve/ServePlatform.h"
#include "platform/tool/ToolPlatform.h"

namespace Korvane::Ravlon::serve {

namespace {

int runServe(cli::Context& ctx, const ServeOptions& options) {
    const ServePlan plan = planServe(options);
    // Each client is a descriptor: the limit is raised so that the server's
    // own connection limit is what turns clients away.
    platform::raiseOpenFileLimit(HttpSettings{}.connections + 64);
    // The signals that end the server are taken by this thread alone, so
    // every other thread runs on undisturbed.
    platform::EndingSignalWait ending;

    const AdapterOpener opener = [&ctx]() {
        OpenedAdapter opened;
        try {
            cli::Session& session = ctx.session();
            opened.server = &session.server();
            opened.description = session.adapterDescription();
        } catch (const cli::BusError& e) {
            opened.error = e.what();
        }
        return opened;
    };
    // The library's console lines go to standard error as they come, so
    // that they neither pile up nor mix with the announcement.
    const auto afterPoll = [&ctx] {
        if (const std::string lines = ctx.takeConsoleLines(); !lines.empty())
            cli::reportError(lines);
    };
    Service service(plan, opener, std::string(cli::adapterChoiceName(ctx.adapter())), afterPoll);
    std::string error;
    if (!service.start(error)) {
        // A port another server holds is the machine's state, not a wrong
        // command line.
        if (!service.listenFailed()) throw cli::UsageError(error);
        cli::reportError(error);
        return cli::kExitBusFailure;
    }
    service.announce(ctx.out());
    ending.wait();
    service.stop();
    return cli::kExitOk;
}

}  // namespace

void addServeCommand(CLI::App& app, cli::Context& ctx) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* sub =
        app.add_subcommand("serve", "live dashboard, Prometheus metrics and JSON API over HTTP");
    sub->add_option(
        "ADDR", o->addresses,
        "slave addresses, 7-bit (8-bit with --8bit); default: every address that answers");
    sub->add_option("--listen", o->listen,
                    "ADDRESS:PORT to listen on (default 127.0.0.1:8080; port 0: any free one)")
        ->type_name("ADDRESS:PORT");
    sub->add_option("--interval", o->interval, "time between polls (default 1s; ms, s, m, h)")
        ->type_name("TIME");
    sub->add_option("--window", o->window,
                    "history kept for the plots and /api/history (default 5m)")
        ->type_name("TIME");
    sub->add_flag("--allow-remote", o->allowRemote,
                  "allow a --listen address other machines can reach");
    sub->add_option("--allow-host", o->allowHosts,
                    "a host name the server may be reached by, besides IP addresses and localhost")
        ->type_name("NAME");
    sub->add_flag("--allow-writes", o->allowWrites,
                  "allow set-point, CLEAR_FAULTS and OPERATION writes (POST, with the token)");
    sub->add_option("--token-file", o->tokenFile,
                    "read the token of writes from FILE instead of making one")
        ->type_name("FILE");
    sub->footer(R"(Serves, until interrupted:
  /              the dashboard: live plots, values, status flags (no network needed)
  /metrics       Prometheus text format (ravlon_vout_volts, ravlon_device_up, ...)
  /api/sample    the latest poll as JSON; /api/history the window; /api/events a stream
  /api/write/vout, /api/write/clear-faults, /api/write/operation
                 POST with --allow-writes and 'Authorization: Bearer TOKEN';
                 fields address, page, volts=V or state=on|off

Examples:
  ravlon --adapter sim serve                   the simulated board on 127.0.0.1:8080
  ravlon --adapter hid serve 0x58 0x5A --interval 500ms
  ravlon serve --allow-writes --token-file ~/.config/ravlon-token
  curl -s 127.0.0.1:8080/metrics | grep ravlon_vout_volts)");
    cli::onChosen(sub, ctx, [&ctx, o] { return runServe(ctx, *o); });
}

}  // namespace Korvane::Ravlon::serve
