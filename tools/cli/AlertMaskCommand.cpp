// alert-mask: SMBALERT_MASK (0x1B) of one status command, read or written.
#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Reads or writes the one-byte alert mask of a single status command. addAlertMaskCommand binds
// the arguments as raw text, and runAlertMask parses them once the subcommand is chosen, then
// makes one server call. An empty mask string is what selects a read, and failures on the bus
// leave as BusError.
struct AlertMaskOptions {
    std::string address;
    std::string command;
    std::string mask;
};

int runAlertMask(Context& ctx, const AlertMaskOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    // A status register by name (STATUS_VOUT) or code; only those have a mask.
    const auto command = parseCommandCode(o.command, 0xFF);
    if (pmbus::statusRegister(static_cast<std::uint8_t>(command)) == nullptr) {
        throw UsageError(commandText(command) +
                         " is no status register; SMBALERT_MASK masks STATUS_ registers");
    }
    const bool writing = !o.mask.empty();
    auto mask = static_cast<std::uint16_t>(writing ? parseBounded(o.mask, 0xFF, "mask") : 0);
    const std::string what = "SMBALERT_MASK of " + hex(command) + " at " + addressText(address);
    if (writing) ctx.confirm("write " + hex(mask) + " to " + what);
    Ravlon& server = ctx.session().server();
    if (!server.getHID()) throw BusError(what + ": SMBALERT_MASK needs the HID adapter");
    const Status status = writing ? server.WRITE_SMBALERT_MASK(address, command, mask)
                                  : server.READ_SMBALERT_MASK(address, command, mask);
    if (status != Successful)
        throw BusError(
            failedAt(server, address, (writing ? "write of " : "read of ") + what, status));
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("address", addressText(address)).field("command", hex(command));
        json.field("mask", mask & 0xFF).endObject().endDocument();
    } else if (!writing) {
        ctx.out() << hex(mask & 0xFFu) << '\n';
    }
    return kExitOk;
}

}  // namespace

void addAlertMaskCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<AlertMaskOptions>();
    CLI::App* sub = app.add_subcommand("alert-mask", "read or write SMBALERT_MASK");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", o->command, "the status register whose mask is meant, by name or code")
        ->required();
    sub->add_option("MASK", o->mask, "mask byte to write; without it the mask is read");
    sub->footer(R"(The address comes first here, then the status command. HID adapter only.

Examples:
  ravlon alert-mask 0x58 0x7A          read the mask of STATUS_VOUT
  ravlon alert-mask 0x58 STATUS_TEMPERATURE 0x40
  ravlon alert-mask 0x58 0x7A 0x10     write it)");
    onChosen(sub, ctx, [&ctx, o] { return runAlertMask(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
