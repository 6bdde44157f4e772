// pages: the library's page scan, its lines as the library writes them.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

// Sends standard output into a string while it lives.
class CapturedConsole {
public:
    CapturedConsole() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedConsole() { std::cout.rdbuf(previous_); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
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
        json.beginObject().field("address", address).field("page", page).endObject();
    }
    json.endArray().endObject().endDocument();
}

int runPages(Context& ctx) {
    Ravlon& server = ctx.session().server();
    if (!ctx.json()) {
        ctx.out().flush();
        server.CheckStartingPages();
        return kExitOk;
    }
    std::string lines;
    {
        CapturedConsole console;
        server.CheckStartingPages();
        lines = console.text();
    }
    printJson(ctx.out(), lines);
    return kExitOk;
}

}  // namespace

void addPagesCommand(CLI::App& app, Context& ctx) {
    CLI::App* sub = app.add_subcommand("pages", "the library's page scan: PAGE of every device");
    sub->footer(R"(Reads PAGE (0x00) at every address byte from 0x02 to 0xFE, odd ones included,
and prints "SA=<address> Page=<page>" for each device that answers.

Examples:
  ravlon pages
  ravlon --json pages)");
    onChosen(sub, ctx, [&ctx] { return runPages(ctx); });
}

}  // namespace Korvane::Ravlon::cli
