// pages: the library's page scan, its lines as the library writes them.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "ravlon/FaultCleanup.h"

namespace Korvane::Ravlon::cli {

namespace {

// Sends the library's console lines to `target` while it lives.
class ConsoleTo {
public:
    // The member initializer saves the present stream before the body replaces it. In the other
    // order previous_ would hold `target` itself, and the console could not be put back. `target`
    // must outlive this object.
    explicit ConsoleTo(std::ostream& target) : previous_(&consoleStream()) {
        setConsoleStream(&target);
    }
    // Also runs when the scan throws, so the library does not go on writing to a stream that is
    // about to be destroyed.
    ~ConsoleTo() { setConsoleStream(previous_); }
    ConsoleTo(const ConsoleTo&) = delete;
    ConsoleTo& operator=(const ConsoleTo&) = delete;

private:
    std::ostream* previous_;
};

// The scan's device lines, "SA=B0 Page=00", as JSON objects.
void printJson(std::ostream& out, const std::string& lines) {
    JsonWriter json(out);
    json.beginObject().key("pages").beginArray();
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        unsigned address = 0;
        unsigned page = 0;
        if (std::sscanf(line.c_str(), "SA=%2x Page=%2x", &address, &page) != 2) continue;
        json.beginObject()
            .field("address", addressText(static_cast<std::uint8_t>(address)))
            .field("page", page)
            .endObject();
    }
    json.endArray().endObject().endDocument();
}

// The scan's lines with each device's address as the tool shows addresses
// (7-bit, or the address byte with --8bit): "SA=0x58 Page=00".
void printLines(std::ostream& out, const std::string& lines) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        unsigned address = 0;
        unsigned page = 0;
        if (std::sscanf(line.c_str(), "SA=%2x Page=%2x", &address, &page) == 2) {
            char pageText[8];
            std::snprintf(pageText, sizeof pageText, "%02X", page & 0xFFu);
            line = "SA=" + addressText(static_cast<std::uint8_t>(address)) + " Page=" + pageText;
        }
        out << line << '\n';
    }
}

int runPages(Context& ctx) {
    Ravlon& server = ctx.session().server();
    // The scan reads PAGE everywhere; the devices that lack it flag STATUS_CML,
    // cleared again where their status was clear.
    std::vector<std::unique_ptr<pmbus::FaultCleanup>> cleanups;
    for (const std::uint8_t address : answeringAddresses(server)) {
        cleanups.push_back(std::make_unique<pmbus::FaultCleanup>(server, address));
    }
    std::ostringstream lines;
    {
        ConsoleTo console(lines);
        server.CheckStartingPages();
    }
    if (ctx.json())
        printJson(ctx.out(), lines.str());
    else
        printLines(ctx.out(), lines.str());
    return kExitOk;
}

}  // namespace

void addPagesCommand(CLI::App& app, Context& ctx) {
    CLI::App* sub = app.add_subcommand("pages", "the library's page scan: PAGE of every device");
    sub->footer(R"(Reads PAGE (0x00) at every address byte from 0x02 to 0xFE, odd ones included,
and prints "SA=<address> Page=<page>" for each device that answers, the address
7-bit (the address byte with --8bit). Where a device's status was clear, the
STATUS_CML flags that the scan's refusals set are cleared again.

Examples:
  ravlon pages
  ravlon --json pages)");
    onChosen(sub, ctx, [&ctx] { return runPages(ctx); });
}

}  // namespace Korvane::Ravlon::cli
