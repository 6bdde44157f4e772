// on, off, margin high|low|nominal: OPERATION written as ON_OFF_CONFIG allows,
// confirmed on a real adapter, with READ_VOUT and the status read after.
#include "BringUpCommands.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "OutputControl.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "Values.h"

namespace Korvane::Ravlon::cli {

namespace {

struct OutputOptions {
    std::string action;  // margin only: high, low, nominal
    std::string address;
    std::optional<std::string> page;
};

std::string where(std::uint8_t address, std::optional<std::uint8_t> page) {
    return addressText(address) + (page ? " page " + std::to_string(*page) : "");
}

void print(Context& ctx, std::uint8_t address, std::optional<std::uint8_t> page,
           const OutputResult& r) {
    const std::string flags = statusCell(r.status);
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("address", addressText(address)).key("page").value(page);
        json.field("operation", hex(r.operation)).field("state", operationText(r.operation));
        json.field("vout", r.vout).field("expected", r.expected).field("settled", r.settled);
        json.key("status_word")
            .value(r.status.top ? std::optional(hex(r.status.top->value, 4)) : std::nullopt);
        json.field("status", flags).endObject().endDocument();
        return;
    }
    std::ostream& out = ctx.out();
    out << where(address, page) << ": OPERATION " << hex(r.operation) << " ("
        << operationText(r.operation) << ")\n";
    out << "READ_VOUT " << (r.vout ? withUnit(*r.vout, "V", r.step) : std::string("-"));
    if (r.expected)
        out << " (set-point " << withUnit(*r.expected, "V", r.step)
            << (r.settled ? "" : ", not reached yet") << ")";
    out << "\n";
    if (r.status.top) {
        out << pmbus::statusRegister(r.status.top->code)->name << " " << hex(r.status.top->value, 4)
            << " " << flags << "\n";
    }
}

int runOutput(Context& ctx, OutputAction action, const OutputOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    const auto page = parsePage(o.page);
    ctx.confirm("write OPERATION (" + std::string(o.action) + ") at " + where(address, page) + "?");
    Ravlon& server = ctx.session().server();
    onPage(server, address, page, [&] {
        DeviceAccess device(server, address);
        const OutputResult r = controlOutput(
            device, action, [&](double seconds) { return ctx.host().pause(seconds); });
        print(ctx, address, page, r);
    });
    return kExitOk;
}

void addTarget(CLI::App* sub, OutputOptions& o) {
    sub->add_option("ADDR", o.address, "slave address (7-bit; 8-bit with --8bit)")->required();
    addPageOption(sub, o.page);
}

constexpr const char* kFooter = R"(
OPERATION bit 7 switches the output where ON_OFF_CONFIG lets it (bit 4 set
and bit 3 set, or no ON_OFF_CONFIG); otherwise nothing is written and the
exit status is 1. A margin keeps the output on or off as it is and selects
VOUT_MARGIN_HIGH or VOUT_MARGIN_LOW (bits 5..4), acting on faults unless the
device says otherwise. READ_VOUT is followed for up to a second until it
reaches the set-point; then the status is read.
A real adapter asks first unless -y; the simulator never asks.)";

}  // namespace

void addOutputCommands(CLI::App& app, Context& ctx) {
    for (const OutputAction action : {OutputAction::On, OutputAction::Off}) {
        const bool on = action == OutputAction::On;
        auto o = std::make_shared<OutputOptions>();
        o->action = on ? "on" : "off";
        CLI::App* sub = app.add_subcommand(
            o->action, on ? "switch an output on (OPERATION)" : "switch an output off (OPERATION)");
        addTarget(sub, *o);
        sub->footer(std::string(kFooter) + "\n\nExamples:\n  ravlon " + o->action +
                    " 0x5c\n  ravlon " + o->action + " 0x5c --page 1\n  ravlon --adapter hid -y " +
                    o->action + " 0x58");
        onChosen(sub, ctx, [&ctx, o, action] { return runOutput(ctx, action, *o); });
    }
    auto o = std::make_shared<OutputOptions>();
    CLI::App* sub = app.add_subcommand(
        "margin", "margin an output high or low, or back to nominal (OPERATION)");
    sub->add_option("LEVEL", o->action, "high, low or nominal")->required();
    addTarget(sub, *o);
    sub->footer(std::string(kFooter) + R"(

Examples:
  ravlon margin high 0x5c            READ_VOUT goes to VOUT_MARGIN_HIGH
  ravlon margin low 0x5c --page 1
  ravlon margin nominal 0x5c)");
    onChosen(sub, ctx, [&ctx, o] {
        const auto action = outputActionNamed(o->action);
        if (!action || *action == OutputAction::On || *action == OutputAction::Off) {
            throw UsageError("margin level " + inQuotes(o->action) + ": give high, low or nominal");
        }
        return runOutput(ctx, *action, *o);
    });
}

}  // namespace Korvane::Ravlon::cli
