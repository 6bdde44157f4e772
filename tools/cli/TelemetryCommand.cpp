// telemetry: READ_ commands of devices, decoded to volts, amperes, degrees
// and watts, one row per device and page; --watch refreshes in bundle mode.
#include "platform/tool/ToolPlatform.h"

#include "BusProbe.h"
#include "Commands.h"
#include "Host.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "Telemetry.h"
#include "TelemetryTable.h"

namespace Korvane::Ravlon::cli {

namespace {

// One day, 24 * 3600 seconds, itself still allowed. The error text in watchSettings() spells the
// same number out, so the two change together.
constexpr double kLongestWatch = 86400.0;

// Every value stays text until runTelemetry() parses it, and an empty optional means that the
// option was not given. watchSettings() and formatFrom() depend on that difference.
struct TelemetryOptions {
    std::vector<std::string> addresses;
    std::optional<std::string> page;
    std::optional<std::string> pages;
    std::optional<std::string> watch;
    std::optional<std::string> count;
    std::optional<std::string> format;
    bool rediscover = false;
};

// The adapter's part of the discovery cache's key: its kind and serial
// number (the kind alone for an adapter without one).
std::string adapterKey(const Session& session) {
    // The simulated case is tested first, so a simulated session gets "sim" whatever hid() says. A
    // HID adapter with serial number A1 gives "hid:A1".
    const std::string kind = session.simulated() ? "sim" : session.hid() ? "hid" : "legacy";
    const std::string serial = session.serialNumber();
    return serial.empty() ? kind : kind + ":" + serial;
}

struct WatchSettings {
    double seconds = 0.0;
    int count = 0;  // refreshes in all; 0: until interrupted
};

// No value means a single reading without a watch. A --count without --watch is refused rather
// than ignored.
std::optional<WatchSettings> watchSettings(const TelemetryOptions& o) {
    if (!o.watch) {
        if (o.count) throw UsageError("--count bounds --watch; give --watch SECONDS too");
        return std::nullopt;
    }
    WatchSettings w;
    w.seconds = parseReal(*o.watch, "--watch");
    // The range is open below and closed above: 0 is refused, 0.5 and 86400 pass, 86401 is
    // refused.
    if (w.seconds <= 0.0 || w.seconds > kLongestWatch) {
        throw UsageError("--watch " + inQuotes(*o.watch) +
                         " lies outside 0..86400 seconds (above 0)");
    }
    // The lower bound of 1 keeps 0 free for "until interrupted": a typed --count 0 is an error,
    // not an endless watch.
    if (o.count) w.count = parseSigned(*o.count, 1, 1000000, "--count");
    return w;
}

// Without --format the global --json decides. With both, only --format json agrees with --json;
// table or csv beside it is an error, so neither option silently wins.
TableFormat formatFrom(const Context& ctx, const std::optional<std::string>& text) {
    if (!text) return ctx.json() ? TableFormat::Json : TableFormat::Table;
    for (const auto& [name, format] :
         {std::pair{"table", TableFormat::Table}, std::pair{"csv", TableFormat::Csv},
          std::pair{"json", TableFormat::Json}}) {
        if (*text == name) {
            if (ctx.json() && format != TableFormat::Json) {
                throw UsageError("--json and --format " + *text + " name two formats; give one");
            }
            return format;
        }
    }
    // Reached when no name matched. The comparison is exact, so "JSON" ends here too.
    throw UsageError("--format " + inQuotes(*text) + ": expected table, csv or json");
}

// Writes one refresh; on a terminal each --watch refresh of the table
// replaces the last. With --watch every refresh carries its time.
class Display {
public:
    // In-place drawing needs both the table format and a terminal; in a file or a pipe the cursor
    // sequences would end up between the rows.
    Display(Context& ctx, TableFormat format)
        : ctx_(ctx),
          format_(format),
          inPlace_(format == TableFormat::Table &&
                   platform::isTerminal(platform::StandardStream::Output)) {}

    // `refresh` is empty for a single reading and counts from 1 in a watch. `time` is set exactly
    // when `refresh` is, which the *time further down relies on.
    void show(const std::vector<Sample>& samples, std::optional<int> refresh) {
        std::ostream& out = ctx_.out();
        const std::optional<std::string> time = refresh ? std::optional(utcNow()) : std::nullopt;
        if (format_ == TableFormat::Json) {
            printJson(out, samples, refresh, time);
        } else if (format_ == TableFormat::Csv) {
            // The heading goes out with the first refresh only, so the log of a long watch stays
            // one CSV table.
            printCsv(out, samples, time, !headed_);
            headed_ = true;
        } else {
            // Moves the cursor up over the last refresh and erases from there to the end of the
            // screen. With three rows, a heading and the "refresh" line, lines_ is 5 and the
            // cursor goes up 5. Before the first table lines_ is 0 and nothing is erased.
            if (inPlace_ && lines_ > 0) out << "\x1b[" << lines_ << "A\x1b[J";
            if (refresh) out << "refresh " << *refresh << " at " << *time << '\n';
            // The "refresh" line counts as well. If this number differs from the lines really
            // written, the next refresh erases too much or leaves old rows standing.
            lines_ = printTable(out, samples) + (refresh ? 1 : 0);
            // Separates the refreshes where they follow each other. It is not in lines_, which
            // matters only when drawing in place.
            if (refresh && !inPlace_) out << '\n';
        }
        // Brings each refresh out before the pause that follows, and lets a closed pipe show in
        // the stream state that watch() tests before going on.
        out.flush();
    }

private:
    Context& ctx_;
    TableFormat format_;
    bool inPlace_;
    bool headed_ = false;
    int lines_ = 0;
};

// Shows the samples of the first sweep as refresh 1 and reads again from refresh 2 on. A BusError
// from refresh() passes through to runTelemetry(), which puts the pages back.
void watch(Context& ctx, Telemetry& telemetry, std::vector<Sample> samples, const WatchSettings& w,
           TableFormat format) {
    // A signal ends the watch, so that every device's PAGE is put back;
    // so does a reader that went away (a closed pipe fails the next write).
    const EndingSignals signals;
    Display display(ctx, format);
    display.show(samples, 1);
    // The count is tested before the pause, so nothing is waited for after the last refresh: with
    // --count 3 the loop runs for n = 2 and 3 and ends at n = 4 without pausing. A false from
    // pause() ends the watch as well.
    for (int n = 2; (w.count == 0 || n <= w.count) && ctx.out() && ctx.host().pause(w.seconds);
         ++n) {
        samples = telemetry.refresh();
        ctx.session().flushTrace();
        display.show(samples, n);
    }
}

// Parses all options before asking for the session, so a usage error ends the command before any
// device is read. After that come the addresses, the first sweep, the output and the restoring of
// the pages, which also happens when a refresh fails with a BusError.
int runTelemetry(Context& ctx, const TelemetryOptions& o) {
    std::vector<std::uint8_t> addresses;
    for (const std::string& text : o.addresses) addresses.push_back(parseAddress(text));
    const std::optional<std::uint8_t> page = parsePage(o.page);
    std::optional<unsigned> pages;
    if (o.pages) pages = parseBounded(*o.pages, 32, "--pages");
    if (page && pages) throw UsageError("--page reads one page, --pages counts them; give one");
    const std::optional<WatchSettings> w = watchSettings(o);
    const TableFormat format = formatFrom(ctx, o.format);

    Session& session = ctx.session();
    std::optional<DiscoveryCache> cache;
    if (const auto file = ctx.host().cacheFile()) cache.emplace(*file);
    const std::string adapter = adapterKey(session);
    // A recent scan of the bus behind this adapter stands for a new one; when
    // one of its devices no longer answers, the bus is scanned again. A board
    // file's simulated bus is whatever the file says this time: scanned.
    const bool scanned = addresses.empty();
    // Only the stored scan is withheld from a board file's bus; useCache() below still gets the
    // cache.
    DiscoveryCache* scans =
        cache && !(session.simulated() && !ctx.settings().boardFile.empty()) ? &*cache : nullptr;
    // Set by knownAddresses() to tell whether the addresses came from a stored scan. With
    // addresses on the command line scan() is not called before the loop, so this stays false and
    // the loop runs once.
    bool recent = false;
    const auto scan = [&](bool rescan) {
        std::vector<std::uint8_t> found =
            knownAddresses(session.server(), scans, adapter, rescan, recent);
        if (found.empty()) throw BusError("telemetry: no device answers on the bus");
        return found;
    };
    if (scanned) addresses = scan(o.rediscover);
    std::optional<Telemetry> telemetry;
    std::vector<std::string> errors;
    std::vector<Sample> first;
    // Runs at most twice. The second pass follows scan(true), which bypasses the stored scan and
    // leaves `recent` false, so errors in that pass are final.
    for (bool again = true; again;) {
        telemetry.emplace(session.server(), addresses, page, pages);
        if (cache) telemetry->useCache(*cache, adapter, !o.rediscover);
        // Drops the complaints of an abandoned pass: a device that only the old scan knew must not
        // be reported or change the exit code.
        errors.clear();
        first = telemetry->discover(errors);
        again = recent && !errors.empty();
        if (again) {
            std::vector<std::string> ignored;
            // Has to happen before the next emplace() destroys the object that knows the pages as
            // they were found. A device that has gone may fail here, so these errors are dropped.
            telemetry->restorePages(ignored);
            addresses = scan(true);
        }
    }
    session.flushTrace();
    for (const std::string& e : errors) reportError(e);
    // One device left out is enough for the failure code, even though the others are still shown.
    int code = errors.empty() ? kExitOk : kExitBusFailure;
    if (!first.empty()) {
        try {
            if (w)
                watch(ctx, *telemetry, first, *w, format);
            else
                Display(ctx, format).show(first, std::nullopt);
        } catch (const BusError&) {
            // Puts the pages back before the error leaves the function; the BusError that ended
            // the reading remains the one passed on.
            telemetry->restorePages(errors);
            throw;
        }
    }
    // The discovery errors are already printed and kept in `code`. From here on the list holds
    // only pages that could not be put back, and each of those turns the result into a bus
    // failure.
    errors.clear();
    telemetry->restorePages(errors);
    for (const std::string& e : errors) reportError(e);
    return errors.empty() ? code : kExitBusFailure;
}

}  // namespace

void addTelemetryCommand(CLI::App& app, Context& ctx) {
    // The options are filled in when the command line is parsed, after this function has returned.
    // The callback's copy of the pointer keeps them alive; `ctx` is held by reference and must
    // outlive the app.
    auto o = std::make_shared<TelemetryOptions>();
    CLI::App* sub = app.add_subcommand("telemetry", "decoded READ_ telemetry of devices");
    sub->add_option("ADDR", o->addresses,
                    "8-bit slave address bytes (default: every address that answers, as "
                    "detect finds them)");
    addOptionalText(sub, "--page", o->page, "this page only (default: every page a device accepts)")
        ->type_name("P");
    addOptionalText(sub, "--pages", o->pages,
                    "pages 0..N-1 of every device: no page search, so no refused PAGE write")
        ->type_name("N");
    addOptionalText(
        sub, "--watch", o->watch,
        "refresh every SECONDS (above 0), in bundle mode, each refresh stamped with the time")
        ->type_name("SECONDS");
    addOptionalText(sub, "--count", o->count,
                    "with --watch: stop after N refreshes (default: Ctrl-C)")
        ->type_name("N");
    sub->add_flag("--rediscover", o->rediscover,
                  "scan the bus and find out afresh what every device answers, ignoring what "
                  "earlier runs learnt");
    addOptionalText(sub, "--format", o->format,
                    "table (default), csv (one row per device and page, for spreadsheets) or json "
                    "(one document per refresh)")
        ->type_name("FORMAT");
    sub->footer(
        R"(Reads VOUT_MODE, READ_VIN, READ_VOUT, READ_IOUT, READ_TEMPERATURE_1, READ_POUT, the
other standard READ_ words and the status registers each device answers. READ_VOUT
follows the page's VOUT_MODE (linear, IEEE half, direct with the COEFFICIENTS the
device gives; VID words stay raw), the others are LINEAR11. '-' marks a reading the device does not answer; STATUS
is "ok", or FAULT / WARN and the flags that are set.

Pages: with --pages N, pages 0..N-1 are read and no invalid PAGE is written;
with --page P only that page; otherwise pages are tried from 0 until the device
refuses one. Where STATUS_WORD was clear before, the STATUS_CML
flags that the search and the probe for READ_ commands set are cleared with
CLEAR_FAULTS afterwards (a fault the device reported stays).
Every device's PAGE is put back at the end.

What a run finds out (the pages of each device and the commands each page
answers) is kept in $XDG_CACHE_HOME/ravlon/telemetry (~/.cache/ravlon/telemetry)
by adapter and address, with the device's MFR_MODEL and MFR_REVISION. A later
run reads a device that still names itself the same at once, without trying
every command; a device that answers otherwise is found afresh. Without ADDR,
the addresses the last scan of the bus found behind the adapter are kept there
too, for an hour: a repeat run reads those devices at once, and scans the bus
again when one of them no longer answers or the scan is older (a device added
meanwhile shows after that, or at once with --rediscover). --rediscover
ignores what was kept, scan and devices. With --page or --pages no device is
kept.

Where QUERY answers, what each page supports is asked, four queries to a
frame; a device without QUERY is probed. STATUS_VOUT and the other STATUS_
registers are read only where STATUS_WORD points at them.

Over the HID adapter each refresh
travels in bundle mode (without PEC: with --pec on, reads go one at a time so
each is checked).

Examples:
  ravlon telemetry                     every device on the bus
  ravlon telemetry 0x58 0x5A 0x20
  ravlon telemetry 0x58 --page 1
  ravlon telemetry 0x5C --pages 4
  ravlon telemetry 0x58 0x5A --watch 1
  ravlon telemetry --watch 0.5 --count 120 --format csv > log.csv
  ravlon --json telemetry 0x20 --watch 0.5 --count 10)");
    onChosen(sub, ctx, [&ctx, o] { return runTelemetry(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
