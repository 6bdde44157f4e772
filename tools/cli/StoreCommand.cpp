// store: STORE_USER_ALL, waiting while the device is busy, and with --verify
// RESTORE_USER_ALL and a re-read that must give what was there before.
#include "BringUpCommands.h"
#include "BusProbe.h"
#include "Commands.h"
#include "ConfigFile.h"
#include "DeviceAccess.h"
#include "DeviceIdentity.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::uint8_t kBusy = 0x80;
constexpr double kPoll = 0.01;

struct StoreOptions {
    std::string address;
    bool verify = false;
    std::string timeout = "5";
};

// Polls STATUS_BYTE until BUSY clears (a device may refuse the read while
// busy); false when it is still busy after `timeout` seconds.
bool waitWhileBusy(Context& ctx, DeviceAccess& device, double timeout) {
    for (double waited = 0; waited <= timeout; waited += kPoll) {
        const auto status = device.raw(pmbus::kStatusByte);
        if (status && !(*status & kBusy)) return true;
        if (!ctx.host().pause(kPoll)) return false;
    }
    return false;
}

std::vector<SavedTable> snapshot(Ravlon& server, std::uint8_t address,
                                 const std::vector<std::uint8_t>& pages) {
    std::vector<SavedTable> tables;
    for (const std::uint8_t p : pages) tables.push_back(readConfigTable(server, address, p));
    return tables;
}

void sendAndWait(Context& ctx, DeviceAccess& device, std::uint8_t code, double timeout) {
    const std::string name(pmbusCommand(code).name);
    const std::string at = addressText(device.address());
    if (!device.send(code))
        throw BusError(failedAt(device.server(), device.address(), name + " at " + at, Failed));
    if (!waitWhileBusy(ctx, device, timeout)) {
        throw BusError(name + " at " + at + ": still busy after " + fixed(timeout, 1) + " s");
    }
}

int runStore(Context& ctx, const StoreOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    const double timeout = parseReal(o.timeout, "timeout");
    if (!(timeout >= 0 && timeout <= 600))
        throw UsageError("timeout out of range (0..600 s): " + o.timeout);
    ctx.confirm("store the user configuration of " + addressText(address) + " (STORE_USER_ALL)?");
    Ravlon& server = ctx.session().server();
    if (!answers(server, address))
        throw BusError("store: no device answers at " + addressText(address));
    std::vector<std::uint8_t> pages;
    std::vector<SavedTable> before;
    if (o.verify) {
        for (const PageIdentity& p : identify(server, address).pages)
            pages.push_back(p.page.value_or(0));
        before = snapshot(server, address, pages);
    }
    DeviceAccess device(server, address);
    sendAndWait(ctx, device, pmbus::kStoreUserAll, timeout);
    std::size_t compared = 0;
    std::vector<std::string> differ;
    if (o.verify) {
        sendAndWait(ctx, device, pmbus::kRestoreUserAll, timeout);
        const auto after = snapshot(server, address, pages);
        for (std::size_t t = 0; t < before.size(); ++t) {
            for (const SavedEntry& e : before[t].entries) {
                ++compared;
                const auto same = std::find_if(
                    after[t].entries.begin(), after[t].entries.end(), [&](const SavedEntry& a) {
                        return a.command == e.command && a.value == e.value;
                    });
                if (same == after[t].entries.end()) {
                    differ.push_back("page " + std::to_string(before[t].page) + " " +
                                     std::string(e.command->name));
                }
            }
        }
    }
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("address", addressText(address)).field("stored", true);
        json.key("verified").value(o.verify ? std::optional(differ.empty()) : std::nullopt);
        json.key("differences").beginArray();
        for (const std::string& d : differ) json.value(d);
        json.endArray().endObject().endDocument();
    } else {
        ctx.out() << addressText(address) << ": STORE_USER_ALL done\n";
        if (o.verify && differ.empty()) {
            ctx.out() << addressText(address) << ": verified: " << compared
                      << " values read back the same after RESTORE_USER_ALL\n";
        }
    }
    if (differ.empty()) return kExitOk;
    std::string list;
    for (const std::string& d : differ) list += (list.empty() ? "" : ", ") + d;
    throw BusError("store at " + addressText(address) +
                   ": after RESTORE_USER_ALL these differ: " + list);
}

}  // namespace

void addStoreCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<StoreOptions>();
    CLI::App* sub = app.add_subcommand(
        "store", "keep the device's configuration in its user store (STORE_USER_ALL)");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_flag(
        "--verify", o->verify,
        "then RESTORE_USER_ALL and read every configuration command again: it must be unchanged");
    sub->add_option("--timeout", o->timeout,
                    "how long the device may stay busy, in seconds (default 5)")
        ->type_name("S");
    sub->footer(R"(
After STORE_USER_ALL the device may be busy (STATUS_BYTE BUSY, or refused
reads) while it writes its memory: the tool waits for that, up to --timeout.
A real adapter asks first unless -y.

Examples:
  ravlon store 0x5c
  ravlon store 0x5c --verify)");
    onChosen(sub, ctx, [&ctx, o] { return runStore(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
