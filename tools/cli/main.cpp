// ravlon: the library's operations from a shell, against a real adapter or
// the simulated board.
#include <csignal>
#include <iostream>
#include <string>

#include "Commands.h"
#include "Errors.h"
#include "ServeCommand.h"

using namespace Korvane::Ravlon::cli;

namespace {

constexpr const char* kFooter = R"(Exit status: 0 success, 1 the operation failed on the bus, 2 usage error.
The adapter is --adapter, else the environment variable RAVLON_ADAPTER, else
sim: the simulated default board. Addresses are 8-bit address bytes (bit 0
clear); numbers are decimal or 0x-prefixed hexadecimal.

Examples:
  ravlon detect
  ravlon telemetry 0xB0 0xB4 0x40
  ravlon get word 0x8B 0xB0 --page 1
  ravlon --adapter hid --pec on set byte 0x01 0xB0 0x80 --readback
  ravlon --json info)";

void addGlobalOptions(CLI::App& app, GlobalOptions& o) {
    app.add_option("--adapter", o.adapter,
                   "hid, legacy (allows the legacy adapter), sim or auto (hid, else legacy)")
        ->type_name("KIND");
    app.add_option("--board", o.board, "simulated board description (sim only)")
        ->type_name("FILE");
    app.add_option("--pec", o.pec, "packet error code: off, on or inverted")
        ->type_name("MODE");
    app.add_flag("--trace", o.trace,
                 "bus transcript on standard error (sim); adapter frames (real adapters)");
    app.add_flag("--json", o.json, "machine-readable output on standard output");
    app.add_flag("-y,--yes", o.yes, "write to a real adapter without asking");
}

void addCommands(CLI::App& app, Context& ctx) {
    addDetectCommand(app, ctx);
    addPagesCommand(app, ctx);
    addGetCommand(app, ctx);
    addSetCommand(app, ctx);
    addBlockReadCommand(app, ctx);
    addBlockWriteCommand(app, ctx);
    addCallCommand(app, ctx);
    addAlertMaskCommand(app, ctx);
    addDumpCommand(app, ctx);
    addTelemetryCommand(app, ctx);
    addLinear11Command(app, ctx);
    addLinear16Command(app, ctx);
    addParallelCommand(app, ctx);
    addInfoCommand(app, ctx);
    Korvane::Ravlon::serve::addServeCommand(app, ctx);
}

// CLI11's message as one line, with a pointer to the help that applies.
std::string usageLine(const CLI::App& app, const CLI::ParseError& e) {
    std::string message = e.what();
    // A word where the subcommand belongs is not an option CLI11 knows.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
        message = "unknown subcommand '" + app.remaining().front() + "'";
    }
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    std::string help = "ravlon --help";
    if (const auto chosen = app.get_subcommands(); !chosen.empty()) {
        help = "ravlon " + chosen.front()->get_name() + " --help";
    }
    return message + " (see " + help + ")";
}

int run(Context& ctx) {
    int code = kExitOk;
    std::string message;
    try {
        ctx.resolve();
        code = ctx.action ? ctx.action() : kExitUsage;
    } catch (const UsageError& e) {
        code = kExitUsage;
        message = e.what();
    } catch (const BusError& e) {
        code = kExitBusFailure;
        message = e.what();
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
    if (!message.empty()) reportError(console.empty() ? message : message + ": " + console);
    else if (!console.empty()) reportError(console);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (ravlon ... | head) fails the next write
    // instead of ending the process with the bus or a PAGE left changed.
    std::signal(SIGPIPE, SIG_IGN);
    Context ctx;
    CLI::App app("ravlon: PMBus/SMBus devices through a USB bus adapter, or on a simulated board",
                 "ravlon");
    app.require_subcommand(1);
    app.fallthrough();
    addGlobalOptions(app, ctx.options);
    addCommands(app, ctx);
    app.footer(kFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help is a "parse error" with exit code 0: CLI11 prints the help.
        if (e.get_exit_code() == 0) return app.exit(e);
        reportError(usageLine(app, e));
        return kExitUsage;
    }
    return run(ctx);
}
