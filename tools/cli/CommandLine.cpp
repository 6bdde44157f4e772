#include "CommandLine.h"

#include <algorithm>
#include <iostream>

#include "BringUpCommands.h"
#include "Commands.h"
#include "Errors.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr const char* kFooter =
    R"(Exit status: 0 success, 1 the operation failed on the bus or at the device,
2 usage error, 3 a write was not confirmed.
The adapter is --adapter, else the environment variable RAVLON_ADAPTER, else
auto: the HID adapter, else the legacy one (sim, the simulated default board,
only when asked for: --adapter sim, or a --board file). Addresses are 7-bit (0x03..0x77), or 8-bit
address bytes with --8bit; commands are PMBus names (READ_VOUT) or codes;
numbers are decimal or 0x-prefixed hexadecimal.

Examples:
  ravlon --adapter sim detect
  ravlon telemetry 0x58 0x5A 0x20
  ravlon get 0x58 READ_VOUT --page 1
  ravlon status 0x58
  ravlon --adapter hid --pec on set 0x58 VOUT_COMMAND 1.25 -r
  ravlon --json info)";

// An empty text is a usage error, never "not given".
const CLI::Validator kNonEmpty(
    [](std::string& text) { return text.empty() ? std::string("empty value") : std::string(); },
    "");

void addGlobalOptions(CLI::App& app, GlobalOptions& o) {
    app.add_option(
           "--adapter", o.adapter,
           "hid, legacy (allows the legacy adapter), sim or auto (hid, else legacy); one "
           "adapter: hid:SERIAL, legacy:SERIAL, a device path, sim:NAME (see ravlon adapters)")
        ->type_name("ADAPTER")
        ->check(kNonEmpty);
    app.add_option("--board", o.board, "simulated board description (sim only)")
        ->type_name("FILE")
        ->check(kNonEmpty);
    app.add_option("--pec", o.pec,
                   "packet error code: off, on or inverted: every read is then checked")
        ->type_name("MODE")
        ->check(kNonEmpty);
    app.add_flag("--trace", o.trace,
                 "bus transcript on standard error (sim); adapter frames (real adapters)");
    app.add_flag("--json", o.json, "machine-readable output on standard output");
    app.add_flag("-y,--yes", o.yes, "write to a real adapter without asking");
    app.add_flag("--8bit", o.eightBit,
                 "addresses are 8-bit address bytes (bit 0 clear), not 7-bit");
    app.add_flag("-q,--quiet", o.quiet,
                 "no line on standard error saying that the simulator serves");
}

// A static inside the function is created on first use, so registration does not depend on the
// initialization order of globals.
std::vector<CommandAdder>& extraCommands() {
    static std::vector<CommandAdder> adders;
    return adders;
}

void addCommands(CLI::App& app, Context& ctx) {
    addRunCommands(app, ctx);
    addDetectCommand(app, ctx);
    addPagesCommand(app, ctx);
    addGetCommand(app, ctx);
    addSetCommand(app, ctx);
    addStatusCommand(app, ctx);
    addCommandsCommand(app, ctx);
    addBlockReadCommand(app, ctx);
    addBlockWriteCommand(app, ctx);
    addCallCommand(app, ctx);
    addTransferCommand(app, ctx);
    addAlertMaskCommand(app, ctx);
    addDumpCommand(app, ctx);
    addTelemetryCommand(app, ctx);
    addLinear11Command(app, ctx);
    addLinear16Command(app, ctx);
    addParallelCommand(app, ctx);
    addInfoCommand(app, ctx);
    addAdaptersCommand(app, ctx);
    addCompletionCommand(app, ctx);
    addBringUpCommands(app, ctx);
    for (const CommandAdder adder : extraCommands()) adder(app, ctx);
}

// CLI11's message as one line, with a pointer to the help that applies.
std::string usageLine(const CLI::App& app, const CLI::ParseError& e) {
    std::string message = e.what();
    // A word where the subcommand belongs is not an option CLI11 knows.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
        const std::string word = app.remaining().front();
        message = "unknown subcommand " + inQuotes(word);
        std::vector<std::string_view> names;
        for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
        const std::string_view near = Korvane::Ravlon::pmbus::closestName(word, names);
        if (!near.empty()) message += " (did you mean " + std::string(near) + "?)";
    }
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    std::string help = "ravlon --help";
    // Points to the closest help: after a mistake in get this is "ravlon get --help", otherwise
    // the general one.
    if (const auto chosen = app.get_subcommands(); !chosen.empty()) {
        help = "ravlon " + chosen.front()->get_name() + " --help";
    }
    return message + " (see " + help + ")";
}

int run(Context& ctx, const std::string& where) {
    int code = kExitOk;
    std::string message;
    try {
        ctx.resolve();
        code = ctx.action ? ctx.action() : kExitUsage;
    } catch (const UsageError& e) {
        code = kExitUsage;
        message = e.what();
    } catch (const DeclinedError& e) {
        code = kExitDeclined;
        message = e.what();
    } catch (const BusError& e) {
        code = kExitBusFailure;
        // Whatever the command was doing, waiting for another process is why it failed.
        const std::string busy = ctx.busyMessage();
        message = busy.empty() ? e.what() : busy;
    } catch (const std::exception& e) {
        code = kExitBusFailure;
        message = e.what();
    }
    ctx.finish();
    if (message.empty() && !ctx.out()) {
        code = kExitBusFailure;
        message = "standard output could not be written";
    }
    // What the library said about it belongs to the same one line.
    const std::string console = ctx.takeConsoleLines();
    if (!message.empty())
        reportError(where + (console.empty() ? message : message + ": " + console));
    else if (!console.empty())
        reportError(where + console);
    return code;
}

}  // namespace

void addExtraCommands(CommandAdder adder) { extraCommands().push_back(adder); }

void buildApp(CLI::App& app, Context& ctx) {
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText());
    app.fallthrough();
    // Options start with - or -- on every platform: CLI11 would otherwise
    // read a Windows word such as /nonexistent.rv as an option.
    app.allow_windows_style_options(false);
    addGlobalOptions(app, ctx.options);
    addCommands(app, ctx);
    app.footer(kFooter);
}

int runCommandLine(Context& ctx, std::vector<std::string> args, const std::string& where) {
    CLI::App app("ravlon: PMBus/SMBus devices through a USB bus adapter, or on a simulated board",
                 "ravlon");
    buildApp(app, ctx);
    // Clears the work of an earlier command line on the same Context, so it cannot run again.
    ctx.action = nullptr;
    std::reverse(args.begin(), args.end());  // CLI11 takes the words last first
    try {
        // The callbacks fire in here but only set ctx.action; errors of the work itself arise in
        // run(), outside this try.
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // --help is a "parse error" with exit code 0: CLI11 prints the help.
        if (e.get_exit_code() == 0) {
            std::cout.flush();
            return app.exit(e, ctx.out(), std::cerr);
        }
        reportError(where + usageLine(app, e));
        return kExitUsage;
    }
    return run(ctx, where);
}

std::vector<std::string> subcommandNames(Context& ctx) {
    // This parser is only asked for its names. Nothing is parsed, so no callback runs and
    // ctx.action stays as it is.
    CLI::App app;
    buildApp(app, ctx);
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

}  // namespace Korvane::Ravlon::cli
