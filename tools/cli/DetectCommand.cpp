// detect: the addresses that answer (BusProbe.h), as a grid of 16 addresses
// per row. The reserved addresses outside the probed range are left blank, as
// are the odd bytes of the 8-bit grid (they are read addresses).
#include <cstdio>
#include <string>
#include <vector>

#include "BringUpCommands.h"
#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

// sevenBit records only that --7bit was given, for the conflict check in runDetect; the form shown
// comes from eightBitAddresses().
struct DetectOptions {
    bool sevenBit = false;
    bool verbose = false;
};

// The cell of grid position `cell`: blank when not probed, "--" for silence.
std::string cellText(unsigned cell, bool sevenBit, const std::vector<std::uint8_t>& found) {
    // In the 8-bit grid, cell 0xB8 stands for address 0x5c. `found` holds address bytes in both
    // forms, which is why the loop below shifts them before comparing.
    const unsigned address7 = sevenBit ? cell : cell >> 1;
    const bool probed = address7 >= kFirstProbed7Bit && address7 <= kLastProbed7Bit &&
                        (sevenBit || (cell & 1) == 0);
    // Two spaces, as wide as "--" or two digits, keep the columns aligned.
    if (!probed) return "  ";
    for (const std::uint8_t a : found) {
        if (a >> 1 == address7) return hex(cell).substr(2);
    }
    return "--";
}

void printGrid(std::ostream& out, bool sevenBit, const std::vector<std::uint8_t>& found) {
    out << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    // Eight rows for 7-bit addresses, sixteen for address bytes.
    const unsigned cells = sevenBit ? 0x80 : 0x100;
    for (unsigned row = 0; row < cells; row += 16) {
        std::string line = hex(row).substr(2) + ":";
        for (unsigned column = 0; column < 16; ++column) {
            line += " " + cellText(row + column, sevenBit, found);
        }
        // Cuts the blank cells at the end of a row; the ':' after the row label means there is
        // always a character to stop at.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void printJson(std::ostream& out, bool sevenBit, const std::vector<std::uint8_t>& found) {
    JsonWriter json(out);
    json.beginObject().field("form", sevenBit ? "7-bit" : "8-bit").key("addresses").beginArray();
    // The same device, byte 0xB8, is listed as 0x5c in the 7-bit form and as 0xb8 in the other.
    for (const std::uint8_t a : found) json.value(hex(sevenBit ? a >> 1 : a));
    json.endArray().endObject().endDocument();
}

int runDetect(Context& ctx, const DetectOptions& o) {
    if (o.sevenBit && eightBitAddresses())
        throw UsageError("--7bit and --8bit name two address forms; give one");
    // Returns before the probe, so the scan does all the bus traffic and output itself. The check
    // of the two forms above still applies to it.
    if (o.verbose) return runScan(ctx, {});
    const bool sevenBit = !eightBitAddresses();
    const std::vector<std::uint8_t> found = answeringAddresses(ctx.session().server());
    if (ctx.json())
        printJson(ctx.out(), sevenBit, found);
    else
        printGrid(ctx.out(), sevenBit, found);
    return kExitOk;
}

}  // namespace

void addDetectCommand(CLI::App& app, Context& ctx) {
    // Shared because CLI11 writes into these fields while parsing and the action reads them later,
    // both after this function has returned; the copy in the lambda keeps them alive.
    auto o = std::make_shared<DetectOptions>();
    CLI::App* sub = app.add_subcommand("detect", "grid of the addresses that answer");
    sub->add_flag(
        "--7bit", o->sevenBit,
        "7-bit addresses (the default; --8bit before the subcommand shows address bytes)");
    sub->add_flag("-v,--verbose", o->verbose,
                  "identify each device that answers instead of the grid: the same as `scan`");
    sub->footer(R"(Each address is probed once, as i2cdetect probes it by default: a Receive Byte
at 0x30..0x37 and 0x50..0x5F (where a quick write can change EEPROMs and
write-protect latches), a quick write (START, address, STOP) elsewhere.
'--' marks silence; blank cells are not probed.

Examples:
  ravlon detect
  ravlon --8bit detect                 8-bit address bytes
  ravlon --json detect
  ravlon detect -v                     each device identified, as `scan` lists it)");
    onChosen(sub, ctx, [&ctx, o] { return runDetect(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
