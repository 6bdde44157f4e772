// telemetry: READ_ commands of devices, decoded to volts, amperes, degrees
// and watts, one row per device and page; --watch refreshes in bundle mode.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "BusProbe.h"
#include "Commands.h"
#include "Numbers.h"
#include "Telemetry.h"
#include "TelemetryTable.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr double kLongestWatch = 86400.0;
constexpr auto kPauseStep = std::chrono::milliseconds(50);

volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) { interrupted = 1; }

struct TelemetryOptions {
    std::vector<std::string> addresses;
    std::string page;
    std::string watch;
    std::string count;
};

struct WatchSettings {
    double seconds = 0.0;
    int count = 0;  // refreshes in all; 0: until interrupted
};

std::optional<WatchSettings> watchSettings(const TelemetryOptions& o) {
    if (o.watch.empty()) {
        if (!o.count.empty()) throw UsageError("--count bounds --watch; give --watch SECONDS too");
        return std::nullopt;
    }
    WatchSettings w;
    w.seconds = parseReal(o.watch, "--watch");
    if (w.seconds < 0.0 || w.seconds > kLongestWatch) {
        throw UsageError("--watch '" + o.watch + "' lies outside 0..86400 seconds");
    }
    if (!o.count.empty()) w.count = parseSigned(o.count, 1, 1000000, "--count");
    return w;
}

// Waits between refreshes; false when interrupted.
bool pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto now = Clock::now(); !interrupted && now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kPauseStep, end - now));
    }
    return !interrupted;
}

// Writes one refresh; on a terminal each --watch refresh replaces the last.
class Display {
public:
    explicit Display(Context& ctx) : ctx_(ctx), inPlace_(!ctx.json() && isatty(STDOUT_FILENO)) {}

    void show(const std::vector<Sample>& samples, std::optional<int> refresh) {
        std::ostream& out = ctx_.out();
        if (ctx_.json()) {
            printJson(out, samples, refresh);
            return;
        }
        if (inPlace_ && lines_ > 0) out << "\x1b[" << lines_ << "A\x1b[J";
        if (refresh) out << "refresh " << *refresh << '\n';
        lines_ = printTable(out, samples) + (refresh ? 1 : 0);
        if (refresh && !inPlace_) out << '\n';
        out.flush();
    }

private:
    Context& ctx_;
    bool inPlace_;
    int lines_ = 0;
};

void watch(Context& ctx, Telemetry& telemetry, std::vector<Sample> samples, const WatchSettings& w) {
    // A signal ends the watch, so that every device's PAGE is put back;
    // so does a reader that went away (a closed pipe fails the next write).
    constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
    interrupted = 0;
    for (const int s : kEndingSignals) std::signal(s, onInterrupt);
    Display display(ctx);
    display.show(samples, 1);
    for (int n = 2; (w.count == 0 || n <= w.count) && ctx.out() && pause(w.seconds); ++n) {
        samples = telemetry.refresh();
        ctx.session().flushTrace();
        display.show(samples, n);
    }
    for (const int s : kEndingSignals) std::signal(s, SIG_DFL);
}

int runTelemetry(Context& ctx, const TelemetryOptions& o) {
    std::vector<std::uint8_t> addresses;
    for (const std::string& text : o.addresses) addresses.push_back(parseAddress(text));
    std::optional<std::uint8_t> page;
    if (!o.page.empty()) page = static_cast<std::uint8_t>(parseBounded(o.page, 0xFF, "page"));
    const std::optional<WatchSettings> w = watchSettings(o);

    Session& session = ctx.session();
    if (addresses.empty()) {
        addresses = answeringAddresses(session.server());
        if (addresses.empty()) throw BusError("telemetry: no device answers on the bus");
    }
    Telemetry telemetry(session.server(), addresses, page);
    std::vector<std::string> errors;
    const std::vector<Sample> first = telemetry.discover(errors);
    session.flushTrace();
    for (const std::string& e : errors) reportError(e);
    int code = errors.empty() ? kExitOk : kExitBusFailure;
    if (!first.empty()) {
        try {
            if (w) watch(ctx, telemetry, first, *w);
            else Display(ctx).show(first, std::nullopt);
        } catch (const BusError&) {
            telemetry.restorePages(errors);
            throw;
        }
    }
    errors.clear();
    telemetry.restorePages(errors);
    for (const std::string& e : errors) reportError(e);
    return errors.empty() ? code : kExitBusFailure;
}

}  // namespace

void addTelemetryCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<TelemetryOptions>();
    CLI::App* sub = app.add_subcommand("telemetry", "decoded READ_ telemetry of devices");
    sub->add_option("ADDR", o->addresses,
                    "8-bit slave address bytes (default: every address that answers, as "
                    "detect finds them)");
    sub->add_option("--page", o->page, "this page only (default: every page a device accepts)")
        ->type_name("P");
    sub->add_option("--watch", o->watch, "refresh every SECONDS, in bundle mode")
        ->type_name("SECONDS");
    sub->add_option("--count", o->count, "with --watch: stop after N tables (default: Ctrl-C)")
        ->type_name("N");
    sub->footer(R"(Reads VOUT_MODE, READ_VIN, READ_VOUT, READ_IOUT, READ_TEMPERATURE_1, READ_POUT and
the other standard READ_ words each device answers; READ_VOUT decodes as LINEAR16
with the page's VOUT_MODE, the others as LINEAR11. '-' marks a reading the device
does not answer. Pages are reached with PAGE writes; every device's PAGE is put
back at the end. (A device may flag the refused PAGE write that ends the page
search in its STATUS_CML; --page avoids the search.)

Examples:
  ravlon telemetry                     every device on the bus
  ravlon telemetry 0x58 0x5A 0x20
  ravlon telemetry 0x58 --page 1
  ravlon telemetry 0x58 0x5A --watch 1
  ravlon --json telemetry 0x20 --watch 0.5 --count 10)");
    onChosen(sub, ctx, [&ctx, o] { return runTelemetry(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
