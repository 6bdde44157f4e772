// detect: the addresses that answer, as a grid of 16 addresses per row.
//
// Each address is probed with a read of PAGE (0x00), the transaction of the
// library's page scan, and, when that is refused, with a Receive Byte, so a
// device that does not know PAGE is found too. The probed range is that of
// the usual bus tools: 7-bit addresses 0x03..0x77, 8-bit bytes 0x06..0xEE;
// the reserved addresses outside it are left blank, as are the odd bytes of
// the 8-bit grid (they are read addresses).
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr unsigned kFirst7Bit = 0x03;
constexpr unsigned kLast7Bit = 0x77;

struct DetectOptions {
    bool sevenBit = false;
};

bool answers(Ravlon& server, std::uint8_t address) {
    std::uint32_t value = 0;
    return server.get_Data(ReadWriteByte, kPageCommand, address, value) == Successful ||
           server.get_Data(ReceiveByte, 0, address, value) == Successful;
}

// 8-bit address bytes that answer, in rising order.
std::vector<std::uint8_t> probe(Ravlon& server) {
    std::vector<std::uint8_t> found;
    for (unsigned a = kFirst7Bit; a <= kLast7Bit; ++a) {
        const auto address = static_cast<std::uint8_t>(a << 1);
        if (answers(server, address)) found.push_back(address);
    }
    return found;
}

// The cell of grid position `cell`: blank when not probed, "--" for silence.
std::string cellText(unsigned cell, bool sevenBit, const std::vector<std::uint8_t>& found) {
    const unsigned address7 = sevenBit ? cell : cell >> 1;
    const bool probed =
        address7 >= kFirst7Bit && address7 <= kLast7Bit && (sevenBit || (cell & 1) == 0);
    if (!probed) return "  ";
    for (const std::uint8_t a : found) {
        if (a >> 1 == address7) return hex(cell).substr(2);
    }
    return "--";
}

void printGrid(std::ostream& out, bool sevenBit, const std::vector<std::uint8_t>& found) {
    out << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    const unsigned cells = sevenBit ? 0x80 : 0x100;
    for (unsigned row = 0; row < cells; row += 16) {
        std::string line = hex(row).substr(2) + ":";
        for (unsigned column = 0; column < 16; ++column) {
            line += " " + cellText(row + column, sevenBit, found);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void printJson(std::ostream& out, bool sevenBit, const std::vector<std::uint8_t>& found) {
    JsonWriter json(out);
    json.beginObject().field("form", sevenBit ? "7-bit" : "8-bit").key("addresses").beginArray();
    for (const std::uint8_t a : found) json.value(sevenBit ? a >> 1 : a);
    json.endArray().endObject().endDocument();
}

int runDetect(Context& ctx, const DetectOptions& o) {
    const std::vector<std::uint8_t> found = probe(ctx.session().server());
    if (ctx.json()) printJson(ctx.out(), o.sevenBit, found);
    else printGrid(ctx.out(), o.sevenBit, found);
    return kExitOk;
}

}  // namespace

void addDetectCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<DetectOptions>();
    CLI::App* sub = app.add_subcommand("detect", "grid of the addresses that answer");
    sub->add_flag("--7bit", o->sevenBit, "7-bit addresses instead of 8-bit address bytes");
    sub->footer(R"(Each address is probed with a read of PAGE (0x00), then with a Receive Byte.
'--' marks silence; blank cells are not probed.

Examples:
  ravlon detect
  ravlon detect --7bit
  ravlon --json detect)");
    onChosen(sub, ctx, [&ctx, o] { return runDetect(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
