// dump: every command code 0x00..0xFF read as a byte (or a word), in rows of
// 16 codes (8 for words) with the bytes as text beside each byte row; XX marks
// a code that NACKs.
#include <array>
#include <optional>

#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr unsigned kCodes = 256;

struct DumpOptions {
    std::string address;
    std::string page;
    bool word = false;
};

using Values = std::array<std::optional<std::uint16_t>, kCodes>;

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
            cells += values[code] ? hex(*values[code]).substr(2) + " " : "XX ";
            text += printable(values[code]);
        }
        out << hex(row).substr(2) << ": " << cells << "   " << text << '\n';
    }
}

void printWords(std::ostream& out, const Values& values) {
    out << "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    for (unsigned row = 0; row < kCodes; row += 8) {
        std::string line = hex(row).substr(2) + ":";
        for (unsigned code = row; code < row + 8; ++code) {
            line += values[code] ? " " + hex(*values[code], 4).substr(2) : " XXXX";
        }
        out << line << '\n';
    }
}

void printJson(std::ostream& out, std::uint8_t address, bool word, const Values& values) {
    JsonWriter json(out);
    json.beginObject().field("address", addressText(address)).field("form", word ? "word" : "byte");
    json.key("values").beginArray();
    for (const auto& v : values) json.value(v);
    json.endArray().endObject().endDocument();
}

int runDump(Context& ctx, const DumpOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    std::optional<std::uint8_t> page;
    if (!o.page.empty()) page = static_cast<std::uint8_t>(parseBounded(o.page, 0xFF, "page"));
    Ravlon& server = ctx.session().server();
    Values values;
    onPage(server, address, page, [&] { values = readAll(server, address, o.word); });
    if (ctx.json()) printJson(ctx.out(), address, o.word, values);
    else if (o.word) printWords(ctx.out(), values);
    else printBytes(ctx.out(), values);
    return kExitOk;
}

}  // namespace

void addDumpCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<DumpOptions>();
    CLI::App* sub = app.add_subcommand("dump", "read every command code of one device");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_flag("--word", o->word, "read words instead of bytes");
    sub->add_option("--page", o->page, "select this page with PAGE first, put it back afterwards")
        ->type_name("P");
    sub->footer(R"(One read per command code 0x00..0xFF; XX (XXXX) marks a code that NACKs.
Byte dumps end each row with the bytes as text ('.' for 0x00 and 0xFF, '?' for
other unprintable bytes).

Examples:
  ravlon dump 0x58
  ravlon dump 0x58 --word --page 1)");
    onChosen(sub, ctx, [&ctx, o] { return runDump(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
