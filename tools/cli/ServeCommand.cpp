// serve: a live dashboard, Prometheus metrics and a JSON API over HTTP,
// polling telemetry of the devices until interrupted.
#include "ServeCommand.h"

#include <iostream>
#include <mutex>
#include <set>
#include <streambuf>

#include "Errors.h"
#include "Service.h"
#include "platform/serve/ServePlatform.h"
#include "platform/tool/ToolPlatform.h"

namespace Korvane::Ravlon::serve {

namespace {

// The library's console lines, written by the pollers of several adapters,
// each reported to standard error as it ends. The library writes them
// under its operation lock; the lock here keeps the line being gathered.
class ReportedLines : public std::streambuf {
protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        const char character = traits_type::to_char_type(c);
        xsputn(&character, 1);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        for (std::streamsize i = 0; i < count; ++i) {
            if (text[i] != '\n') {
                line_ += text[i];
            } else if (!line_.empty()) {
                cli::reportError(line_);
                line_.clear();
            }
        }
        return count;
    }

private:
    std::mutex mutex_;
    std::string line_;
};

// The adapter label of a request: the serial number it names, the name of
// a simulated adapter ("sim" unnamed), else what it says until the adapter
// opened tells its serial number.
AdapterToServe labelled(const cli::SessionSettings& s, AdapterOpener opener) {
    AdapterToServe served{std::move(opener), {}, false};
    if (s.adapter == cli::AdapterChoice::Sim) {
        served.name = s.simName.empty() ? "sim" : s.simName;
        return served;
    }
    const std::optional<AdapterSelector> selector = AdapterSelector::parse(s.selection);
    if (selector && selector->by() == AdapterSelector::By::Serial) {
        served.name = selector->key();
        return served;
    }
    served.name =
        s.selection.empty() ? std::string(cli::adapterChoiceName(s.adapter)) : s.selection;
    served.nameBySerial = true;
    return served;
}

// An adapter of its own session, opened on its poller's thread; opens (of
// any adapter) take turns, as the host's files and backends are shared.
AdapterOpener sessionOpener(const cli::SessionSettings& settings, cli::Host& host,
                            std::shared_ptr<std::mutex> opening) {
    auto session = std::make_shared<std::unique_ptr<cli::Session>>();
    return [settings, &host, opening, session] {
        OpenedAdapter opened;
        try {
            std::lock_guard lock(*opening);
            if (!*session) *session = std::make_unique<cli::Session>(settings, host);
            opened.server = &(*session)->server();
            opened.description = (*session)->adapterDescription();
        } catch (const cli::BusError& e) {
            opened.error = e.what();
        }
        return opened;
    };
}

// The adapters serve's own --adapter options name, each checked: given
// once, and (with several) each one adapter, never "the first" of a kind.
std::vector<AdapterToServe> namedAdapters(cli::Context& ctx, const ServeOptions& options) {
    const auto opening = std::make_shared<std::mutex>();
    std::vector<AdapterToServe> adapters;
    std::set<std::string> names;
    bool simulated = false;
    for (const std::string& text : options.adapters) {
        const std::optional<cli::AdapterRequest> request = cli::adapterRequestNamed(text);
        if (!request) throw cli::UsageError("--adapter '" + text + "': " + cli::kAdapterForms);
        const bool first = request->choice != cli::AdapterChoice::Sim && request->selection.empty();
        if (options.adapters.size() > 1 && first) {
            throw cli::UsageError("--adapter '" + text +
                                  "' would open whichever adapter comes first; with several "
                                  "adapters name each: hid:SERIAL, legacy:SERIAL, a path or "
                                  "sim:NAME");
        }
        cli::SessionSettings settings = ctx.settings();
        settings.adapter = request->choice;
        settings.selection = request->selection;
        settings.simName = request->simName;
        if (!settings.boardFile.empty() && settings.adapter != cli::AdapterChoice::Sim)
            throw cli::UsageError("--board describes a simulated board; it needs --adapter sim");
        simulated = simulated || settings.adapter == cli::AdapterChoice::Sim;
        AdapterToServe served = labelled(settings, sessionOpener(settings, ctx.host(), opening));
        if (!names.insert(served.name).second)
            throw cli::UsageError("--adapter " + served.name + " is given twice");
        adapters.push_back(std::move(served));
    }
    if (simulated && !ctx.options.quiet) cli::reportError(cli::kSimulatorNotice);
    return adapters;
}

// The library's console lines go where ReportedLines sends them while the
// pollers of several adapters run, and back to the tool's after.
class ConsoleLinesReported {
public:
    explicit ConsoleLinesReported(cli::Context& ctx) : ctx_(ctx) { setConsoleStream(&stream_); }
    ~ConsoleLinesReported() { ctx_.keepConsoleLines(); }
    ConsoleLinesReported(const ConsoleLinesReported&) = delete;
    ConsoleLinesReported& operator=(const ConsoleLinesReported&) = delete;

private:
    cli::Context& ctx_;
    ReportedLines lines_;
    std::ostream stream_{&lines_};
};

// Serves until a signal ends the server.
int serveUntilEnded(cli::Context& ctx, Service& service, platform::EndingSignalWait& ending) {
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

int runServe(cli::Context& ctx, const ServeOptions& options) {
    const ServePlan plan = planServe(options);
    if (!options.adapters.empty() && !ctx.options.adapter.empty()) {
        throw cli::UsageError(
            "give the adapters to serve after serve (--adapter A --adapter B), not before it");
    }
    // Each client is a descriptor: the limit is raised so that the server's
    // own connection limit is what turns clients away.
    platform::raiseOpenFileLimit(HttpSettings{}.connections + 64);
    // The signals that end the server are taken by this thread alone, so
    // every other thread runs on undisturbed.
    platform::EndingSignalWait ending;

    if (!options.adapters.empty()) {
        const ConsoleLinesReported console(ctx);
        Service service(plan, namedAdapters(ctx, options));
        return serveUntilEnded(ctx, service, ending);
    }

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
    Service service(plan, {labelled(ctx.settings(), opener)}, afterPoll);
    return serveUntilEnded(ctx, service, ending);
}

}  // namespace

void addServeCommand(CLI::App& app, cli::Context& ctx) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* sub =
        app.add_subcommand("serve", "live dashboard, Prometheus metrics and JSON API over HTTP");
    sub->add_option(
        "ADDR", o->addresses,
        "slave addresses, 7-bit (8-bit with --8bit); default: every address that answers");
    sub->add_option("--adapter", o->adapters,
                    "an adapter to serve, each polled on its own (repeat for several: "
                    "hid:SERIAL, legacy:SERIAL, PATH or sim:NAME); default: the tool's --adapter")
        ->type_name("ADAPTER");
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
                 fields address, page, volts=V or state=on|off, and adapter
                 (its label) when several are served

Examples:
  ravlon --adapter sim serve                   the simulated board on 127.0.0.1:8080
  ravlon serve --adapter hid:A1B2 --adapter hid:C3D4
                                               two adapters, by serial number
  ravlon serve --adapter sim:left --adapter sim:right
  ravlon --adapter hid serve 0x58 0x5A --interval 500ms
  ravlon serve --allow-writes --token-file ~/.config/ravlon-token
  curl -s 127.0.0.1:8080/metrics | grep ravlon_vout_volts)");
    cli::onChosen(sub, ctx, [&ctx, o] { return runServe(ctx, *o); });
}

}  // namespace Korvane::Ravlon::serve
