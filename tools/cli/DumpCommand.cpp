// dump: every command code 0x00..0xFF read as a byte (or a word), in rows of
// 16 codes (8 for words) with the bytes as text beside each byte row; XX marks
// a code that NACKs. With --as-board, the device as a board file (written by
// the simulator's own writer of its format).
#include "platform/tool/ToolPlatform.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>

#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/FaultCleanup.h"
#include "ravlon/Pmbus.h"
#include "ravlon/sim/Board.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr unsigned kCodes = 256;

// --page and --pages are optional texts so that runDump can tell an option left out from one
// given, and refuse the one that does not suit the mode.
struct DumpOptions {
    std::string address;
    std::optional<std::string> page;
    std::optional<std::string> pages;
    bool word = false;
    bool board = false;
};

using Values = std::array<std::optional<std::uint16_t>, kCodes>;

// Reads whatever page is selected; choosing the page and clearing the fault flags is the caller's
// part. A read with any status but Successful leaves its entry empty, and the loop goes on to the
// next code.
Values readAll(Ravlon& server, std::uint8_t address, bool word) {
    Values values;
    for (unsigned code = 0; code < kCodes; ++code) {
        std::uint32_t v = 0;
        if (server.get_Data(word ? ReadWriteWord : ReadWriteByte, code, address, v) == Successful) {
            values[code] = static_cast<std::uint16_t>(v);
        }
    }
    return values;
}

// 0x41 gives 'A', 0x00 gives '.', 0x80 gives '?' and a code without an answer gives 'X', so a byte
// that really holds 0x58 looks the same in this column; the hex cells tell them apart.
char printable(const std::optional<std::uint16_t>& v) {
    if (!v) return 'X';
    const auto c = static_cast<unsigned char>(*v);
    if (c == 0x00 || c == 0xFF) return '.';
    return (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
}

void printBytes(std::ostream& out, const Values& values) {
    out << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    for (unsigned row = 0; row < kCodes; row += 16) {
        std::string cells;
        std::string text;
        for (unsigned code = row; code < row + 16; ++code) {
            // Both forms are three characters wide, which keeps the text column aligned in rows
            // with gaps.
            cells += values[code] ? hex(*values[code]).substr(2) + " " : "XX ";
            text += printable(values[code]);
        }
        out << hex(row).substr(2) << ": " << cells << "   " << text << '\n';
    }
}

void printWords(std::ostream& out, const Values& values) {
    // Each heading names two codes because a row covers only eight: rows start at 0x00, 0x08, 0x10
    // and so on, and the column "1,9" is code 0x01 in the first and 0x09 in the second.
    out << "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    for (unsigned row = 0; row < kCodes; row += 8) {
        std::string line = hex(row).substr(2) + ":";
        for (unsigned code = row; code < row + 8; ++code) {
            // Padded to four digits, so 0x12 prints as 0012, as wide as XXXX.
            line += values[code] ? " " + hex(*values[code], 4).substr(2) : " XXXX";
        }
        out << line << '\n';
    }
}

void printJson(std::ostream& out, std::uint8_t address, bool word, const Values& values) {
    JsonWriter json(out);
    json.beginObject().field("address", addressText(address)).field("form", word ? "word" : "byte");
    json.key("values").beginArray();
    // Codes without an answer are passed on as well, in code order, so that a value's place in the
    // array is its command code.
    for (const auto& v : values) json.value(v);
    json.endArray().endObject().endDocument();
}

// --- A board file: the device's twin for the simulator ------------------------

constexpr unsigned kPageLimit = 32;

bool directMode(Ravlon& server, std::uint8_t address) {
    // Reads the mode of the page selected at the moment. A device that does not answer VOUT_MODE
    // counts as not using the direct format.
    std::uint32_t mode = 0;
    return server.get_Data(checkedKind(server, ReadWriteByte), pmbus::kVoutMode, address, mode) ==
               Successful &&
           pmbus::voutMode(static_cast<std::uint8_t>(mode)).kind == pmbus::VoutModeKind::Direct;
}

// One register per standard command the page answers, as it reads now;
// read-only where the command table says a command is only read. The status
// registers go first, before the probe's refusals flag STATUS_CML.
void readRegisters(Ravlon& server, std::uint8_t address, int page, DeviceDefinition& device) {
    // Does not select a page: the caller does that first, and `page` is only the label stored with
    // each register. Pointers are sorted here so that the command table itself stays as it is.
    std::vector<const pmbus::Command*> order;
    for (const pmbus::Command& c : pmbus::commands()) {
        order.push_back(&c);
    }
    std::stable_partition(order.begin(), order.end(), [](const pmbus::Command* c) {
        return c->format == pmbus::DataFormat::Status;
    });
    // Where the status was clear, the flags the probe set are cleared again.
    pmbus::FaultCleanup cleanup(server, address);
    for (const pmbus::Command* command : order) {
        const pmbus::Command& c = *command;
        // Write-only and send commands have no value to read. PAGE is not stored as a register;
        // the device's page count stands for it.
        if (c.code == pmbus::kPage || c.access == pmbus::Access::Write ||
            c.access == pmbus::Access::Send)
            continue;
        const Access access =
            c.access == pmbus::Access::Read ? Access::ReadOnly : Access::ReadWrite;
        if (c.transaction == pmbus::Transaction::Byte ||
            c.transaction == pmbus::Transaction::Word) {
            const bool word = c.transaction == pmbus::Transaction::Word;
            std::uint32_t v = 0;
            // A command that fails to read is left out of the definition, so the simulated device
            // will not list it either.
            if (server.get_Data(checkedKind(server, word ? ReadWriteWord : ReadWriteByte), c.code,
                                address, v) != Successful)
                continue;
            device.registers.push_back(
                {.code = c.code,
                 .kind = word ? RegisterKind::Word : RegisterKind::Byte,
                 .access = access,
                 .page = page,
                 .value = static_cast<std::uint16_t>(v & (word ? 0xFFFF : 0xFF))});
            // In direct format a voltage word means nothing without its coefficients, so they are
            // stored beside it. The mode is read again for each such command and page. If the
            // coefficients cannot be read, the register stays without them.
            if (c.format == pmbus::DataFormat::Vout && directMode(server, address)) {
                if (const auto k = readCoefficients(server, address, c.code)) {
                    device.coefficients.push_back(
                        {.command = c.code, .coefficients = {k->m, k->b, k->R}, .page = page});
                }
            }
        } else if (c.transaction == pmbus::Transaction::Block) {
            // 255 is the largest length a block's one-byte count can give.
            std::array<std::uint8_t, 255> data{};
            std::int32_t count = 0;
            // An empty block is treated like one that was not answered.
            if (server.get_LongBlock(c.code, address, count, data) != Successful || count == 0)
                continue;
            device.registers.push_back(
                {.code = c.code,
                 .kind = RegisterKind::Block,
                 .access = access,
                 .page = page,
                 .bytes = std::vector<std::uint8_t>(data.begin(), data.begin() + count)});
        }
    }
}

// The device as a board file: its pages (found as telemetry finds them, or
// 0..N-1 with --pages), each page's registers and blocks as they read now.
void writeBoard(Context& ctx, Ravlon& server, std::uint8_t address, std::optional<unsigned> pages) {
    // The whole definition is gathered in memory and printed last, so a failure on the way throws
    // before any of the board file reaches the output.
    DeviceDefinition device;
    device.address = address;
    // CLEAR_FAULTS, which every PMBus device serves (not probed).
    device.registers.push_back({.code = pmbus::kClearFaults, .kind = RegisterKind::SendByte});
    PageSelection selection(server, address);
    unsigned found = 0;
    // Without a known PAGE there is nothing to step through: one set of registers is read and
    // marked as valid for all pages.
    if (!selection.known()) {
        readRegisters(server, address, RegisterDefinition::kAllPages, device);
    } else {
        const unsigned limit = pages.value_or(kPageLimit);
        // `found` is both the next page to try and the number of pages read: if selecting page 3
        // fails, it stays 3, for pages 0 to 2. With --pages 2 the loop ends after pages 0 and 1,
        // or earlier if a page cannot be selected.
        for (; found < limit && selection.select(static_cast<std::uint8_t>(found)); ++found) {
            readRegisters(server, address, static_cast<int>(found), device);
            // Progress goes to standard error, so redirecting the board file does not catch it,
            // and only when that is a terminal. The '\r' lets each page overwrite the one before.
            if (platform::isTerminal(platform::StandardStream::Error))
                std::cerr << "ravlon: dump: page " << found << "\r" << std::flush;
        }
        // Erases the last progress text from the line.
        if (platform::isTerminal(platform::StandardStream::Error))
            std::cerr << "\x1b[K" << std::flush;
    }
    // Comes before the output, so a device left on the wrong page is reported as an error instead
    // of passing as a finished dump.
    if (!selection.restore())
        throw BusError("dump: putting PAGE at " + addressText(address) + " back failed");
    // A device without pages leaves `found` at 0, but its registers still need one page.
    device.pages = std::max(found, 1u);
    ctx.out() << "# " << addressText(address) << " (address byte " << hex(address)
              << ") as read by ravlon dump --as-board; load it with --board FILE\n"
              << simulatedBoardText({.devices = {device}});
}

int runDump(Context& ctx, const DumpOptions& o) {
    // Addresses and options are checked before ctx.session() is called, so a mistyped command does
    // not open the adapter.
    const std::uint8_t address = parseAddress(o.address);
    const std::optional<std::uint8_t> page = parsePage(o.page);
    if (o.board) {
        if (page || o.word || ctx.json())
            throw UsageError(
                "--as-board writes every page's registers; it takes no --page, --word or --json");
        const std::optional<unsigned> pages =
            o.pages ? std::optional(parseBounded(*o.pages, kPageLimit, "--pages")) : std::nullopt;
        writeBoard(ctx, ctx.session().server(), address, pages);
        return kExitOk;
    }
    // Refused rather than ignored, since a plain dump reads a single page.
    if (o.pages) throw UsageError("--pages counts the pages of --as-board");
    Ravlon& server = ctx.session().server();
    Values values;
    // The cleanup object lives inside the callback and so ends before onPage returns. Printing
    // starts only after all codes were read.
    onPage(server, address, page, [&] {
        pmbus::FaultCleanup cleanup(server, address);  // the codes the device lacks set STATUS_CML
        values = readAll(server, address, o.word);
    });
    if (ctx.json())
        printJson(ctx.out(), address, o.word, values);
    else if (o.word)
        printWords(ctx.out(), values);
    else
        printBytes(ctx.out(), values);
    return kExitOk;
}

}  // namespace

void addDumpCommand(CLI::App& app, Context& ctx) {
    // Held by shared_ptr because parsing fills it, and the chosen action reads it, after this
    // function has returned.
    auto o = std::make_shared<DumpOptions>();
    CLI::App* sub = app.add_subcommand("dump", "read every command code of one device");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_flag("--word", o->word, "read words instead of bytes");
    addOptionalText(sub, "--page", o->page,
                    "select this page with PAGE first, put it back afterwards")
        ->type_name("P");
    sub->add_flag("--as-board", o->board,
                  "write the device as a board file for --board: its pages, every standard command "
                  "it answers, blocks as text");
    addOptionalText(sub, "--pages", o->pages, "with --as-board: pages 0..N-1 (no page search)")
        ->type_name("N");
    sub->footer(R"(One read per command code 0x00..0xFF; XX (XXXX) marks a code that NACKs.
Byte dumps end each row with the bytes as text ('.' for 0x00 and 0xFF, '?' for
other unprintable bytes).

With --as-board the standard PMBus commands are read page by page and written
as a board file (commands the table lists as read-only marked ro), so that a
real board captured once can be worked on as a simulated twin:
  ravlon --adapter hid dump 0x40 --as-board > rail.board
  ravlon --board rail.board telemetry

Examples:
  ravlon dump 0x58
  ravlon dump 0x58 --word --page 1
  ravlon dump 0x5C --as-board > lab.board)");
    onChosen(sub, ctx, [&ctx, o] { return runDump(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
