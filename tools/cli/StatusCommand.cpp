// status: a device's status registers as a tree of flag names; clear-faults:
// CLEAR_FAULTS.
#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "StatusReport.h"
#include "ravlon/FaultCleanup.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Serves both subcommands; clear-faults has no --all option, so `all` stays false there.
struct StatusOptions {
    std::string address;
    std::optional<std::string> page;
    bool all = false;
};

// Names each flag whose mask meets the value and marks faults and warnings; other severities
// appear as the bare name. r.code must be in the pmbus table, since the lookup result is
// dereferenced.
std::string flagsText(const StatusReading& r) {
    std::string text;
    for (const pmbus::StatusFlag& f : pmbus::statusRegister(r.code)->flags) {
        if ((r.value & f.mask) == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(f.name);
        if (f.severity == pmbus::Severity::Fault || f.severity == pmbus::Severity::Warning) {
            text += " (" + std::string(pmbus::severityName(f.severity)) + ")";
        }
    }
    return text.empty() ? "-" : text;
}

// Two hex digits for each byte: 4 for a word register, 2 for a byte register.
int digitsOf(std::uint8_t code) { return pmbus::statusRegister(code)->word ? 4 : 2; }

// `width` includes the indent, so it must be at least the name plus the indent, or the unsigned
// subtraction wraps around. With width 20, an 11-letter name at indent 0 gets 11 blanks and an
// 18-letter name at indent 2 gets 2; both values then start at column 22.
void printLine(std::ostream& out, const StatusReading& r, int indent, std::size_t width) {
    const std::string name(pmbus::statusRegister(r.code)->name);
    out << std::string(indent, ' ') << name << std::string(width - name.size() - indent + 2, ' ')
        << hex(r.value, digitsOf(r.code)) << "  " << flagsText(r) << '\n';
}

void printTree(Context& ctx, const StatusReport& report) {
    std::ostream& out = ctx.out();
    std::size_t width = 0;
    for (const StatusReading& d : report.details)
        width = std::max(width, pmbus::statusRegister(d.code)->name.size() + 2);
    width = std::max(width, pmbus::statusRegister(report.top->code)->name.size());
    printLine(out, *report.top, 0, width);
    for (const StatusReading& d : report.details) printLine(out, d, 2, width);
}

void printJson(Context& ctx, std::uint8_t address, std::optional<std::uint8_t> page,
               const StatusReport& report) {
    JsonWriter json(ctx.out());
    json.beginObject().field("address", addressText(address)).key("page").value(page);
    json.key("registers").beginArray();
    const auto one = [&json](const StatusReading& r) {
        json.beginObject()
            .field("name", pmbus::statusRegister(r.code)->name)
            .field("value", hex(r.value, digitsOf(r.code)));
        json.key("flags").beginArray();
        for (const pmbus::StatusFlag& f : pmbus::statusRegister(r.code)->flags) {
            if ((r.value & f.mask) != 0) {
                json.beginObject()
                    .field("name", f.name)
                    .field("severity", pmbus::severityName(f.severity))
                    .endObject();
            }
        }
        json.endArray().endObject();
    };
    one(*report.top);
    for (const StatusReading& d : report.details) one(d);
    json.endArray().endObject().endDocument();
}

int runStatus(Context& ctx, const StatusOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    const std::optional<std::uint8_t> page = parsePage(o.page);
    Ravlon& server = ctx.session().server();
    StatusReport report;
    onPage(server, address, page, [&] {
        const StatusReader read = [&](std::uint8_t code) -> std::optional<std::uint16_t> {
            std::uint32_t value = 0;
            const BusProtocol kind = checkedKind(
                server, pmbus::statusRegister(code)->word ? ReadWriteWord : ReadWriteByte);
            if (server.get_Data(kind, code, address, value) != Successful) return std::nullopt;
            return static_cast<std::uint16_t>(value);
        };
        // With --all, the registers the device lacks set STATUS_CML: cleared again.
        std::optional<pmbus::FaultCleanup> cleanup;
        if (o.all) cleanup.emplace(server, address);
        report = readStatus(read);
        if (!o.all || !report.top) return;
        // Every other status register the device answers, set or not;
        // STATUS_CML first, before the refusals of those it lacks flag it.
        std::vector<const pmbus::StatusRegister*> order;
        for (const pmbus::StatusRegister& r : pmbus::statusRegisters()) {
            order.insert(r.code == pmbus::kStatusCml ? order.begin() : order.end(), &r);
        }
        for (const pmbus::StatusRegister* reg : order) {
            const pmbus::StatusRegister& r = *reg;
            const bool listed =
                r.code == report.top->code || r.code == 0x78 ||
                std::any_of(report.details.begin(), report.details.end(),
                            [&r](const StatusReading& d) { return d.code == r.code; });
            if (listed) continue;
            if (const auto value = read(r.code)) report.details.push_back({r.code, *value});
        }
    });
    if (!report.top) {
        throw BusError("status at " + addressText(address) +
                       ": neither STATUS_WORD nor STATUS_BYTE answers");
    }
    if (ctx.json())
        printJson(ctx, address, page, report);
    else
        printTree(ctx, report);
    return kExitOk;
}

int runClearFaults(Context& ctx, const StatusOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    const std::optional<std::uint8_t> page = parsePage(o.page);
    ctx.confirm("send CLEAR_FAULTS (0x03) to " + addressText(address) +
                (page ? " page " + std::to_string(*page) : std::string()) + "?");
    Ravlon& server = ctx.session().server();
    onPage(server, address, page, [&] {
        const Status status = server.put_Data(checkedKind(server, SendByte), pmbus::kClearFaults,
                                              address, 0, false, 0);
        if (status != Successful)
            throw BusError(
                failedAt(server, address, "CLEAR_FAULTS at " + addressText(address), status));
    });
    return kExitOk;
}

}  // namespace

void addStatusCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<StatusOptions>();
    CLI::App* sub = app.add_subcommand("status", "status registers as a tree of flag names");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    addPageOption(sub, o->page);
    sub->add_flag("--all", o->all,
                  "every status register the device answers, not only those a set bit names");
    sub->footer(R"(Reads STATUS_WORD (STATUS_BYTE where no word answers), then each register a
set bit points at (STATUS_VOUT, _IOUT, _INPUT, _TEMPERATURE, _CML, _OTHER,
_MFR_SPECIFIC, _FANS_1_2), and names the flags that are set, faults and
warnings marked.

Examples:
  ravlon status 0x58
  ravlon status 0x58 --page 1 --all
  ravlon --json status 0x20)");
    onChosen(sub, ctx, [&ctx, o] { return runStatus(ctx, *o); });

    auto c = std::make_shared<StatusOptions>();
    CLI::App* clear = app.add_subcommand("clear-faults", "send CLEAR_FAULTS");
    clear->add_option("ADDR", c->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    addPageOption(clear, c->page);
    clear->footer(R"(Clears the fault and warning bits of every status register of the page.

Examples:
  ravlon clear-faults 0x58
  ravlon clear-faults 0x58 --page 1)");
    onChosen(clear, ctx, [&ctx, c] { return runClearFaults(ctx, *c); });
}

}  // namespace Korvane::Ravlon::cli
