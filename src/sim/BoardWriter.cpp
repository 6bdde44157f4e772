// Writing a board as text in the board file format (BoardParser.cpp reads
// it): one line per device and per register, in the order they are defined,
// a `page` line wherever the page of the next definition changes.
#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "ravlon/Pmbus.h"
#include "ravlon/sim/Board.h"

namespace Korvane::Ravlon {

namespace {

const std::uint8_t kDefaultReceiveCommand = DeviceDefinition{}.receiveByteCommand;
const std::uint64_t kDefaultSeed = DeviceDefinition{}.seed;

std::string hex(unsigned value, int digits = 2) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%0*x", digits, value);
    return text.data();
}

// Text that a quoted token carries as it is: printable, without the quote.
bool quotable(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (b < 0x20 || b >= 0x7F || b == '"') return false;
    }
    return true;
}

// A word the tokenizer reads back whole: not empty, no blank, quote or '#'.
bool bareWord(const std::string& text) {
    return !text.empty() && text.find_first_of(" \t\r\"#") == std::string::npos;
}

// "  # NAME" for a standard command the command table knows.
std::string nameComment(const RegisterDefinition& r) {
    if (r.space != CommandSpace::Standard || r.code > 0xFF) return "";
    const pmbus::Command* command = pmbus::commandByCode(static_cast<std::uint8_t>(r.code));
    return command ? "  # " + std::string(command->name) : "";
}

// Which answer a process-call register gives, told by its answer to two bytes:
// "reverse", "echo", or empty for one the format cannot name.
std::string processAnswer(const RegisterDefinition& r) {
    if (!r.function) return "reverse";
    const std::array<std::uint8_t, 2> written{0x01, 0x02};
    std::array<std::uint8_t, 255> answer{};
    const std::size_t n = r.function(written, answer);
    if (n == 2 && answer[0] == 0x02 && answer[1] == 0x01) return "reverse";
    if (n == 2 && answer[0] == 0x01 && answer[1] == 0x02) return "echo";
    return "";
}

std::string access(Access a, Access fallback) {
    if (a == fallback) return "";
    return a == Access::ReadOnly ? " ro" : " rw";
}

std::string deviceLine(const DeviceDefinition& d) {
    std::string line = "device7 " + hex(d.address >> 1u);
    if (d.pages > 1) line += " pages " + std::to_string(d.pages);
    if (d.invertedPec) line += " inverted-pec";
    if (d.receiveByteCommand != kDefaultReceiveCommand)
        line += " receive " + hex(d.receiveByteCommand);
    if (bareWord(d.name)) {
        line += " name " + d.name;
    } else if (!d.name.empty() && d.name.find('"') == std::string::npos) {
        line += " name \"" + d.name + '"';
    }
    if (d.seed != kDefaultSeed) line += " seed " + std::to_string(d.seed);
    return line + '\n';
}

std::string registerLine(const RegisterDefinition& r) {
    const std::string code = hex(r.code);
    switch (r.space) {
        case CommandSpace::Extended:
            return "extended " + code + (r.kind == RegisterKind::Byte ? " byte " : " word ") +
                   hex(r.value, r.kind == RegisterKind::Byte ? 2 : 4) +
                   access(r.access, Access::ReadWrite) + '\n';
        case CommandSpace::Wide: return "wide " + hex(r.code, 4) + ' ' + hex(r.value, 4) + '\n';
        case CommandSpace::Standard: break;
    }
    switch (r.kind) {
        case RegisterKind::SendByte: return "send " + code + nameComment(r) + '\n';
        case RegisterKind::Byte:
        case RegisterKind::Word: {
            const bool word = r.kind == RegisterKind::Word;
            return (word ? "word " : "byte ") + code + ' ' + hex(r.value, word ? 4 : 2) +
                   access(r.access, Access::ReadWrite) + nameComment(r) + '\n';
        }
        case RegisterKind::Block: {
            std::string line = "block " + code + ' ';
            if (quotable(r.bytes)) {
                line += '"' + std::string(r.bytes.begin(), r.bytes.end()) + '"';
            } else {
                line += "hex";
                for (const std::uint8_t b : r.bytes) line += ' ' + hex(b);
            }
            return line + access(r.access, Access::ReadOnly) + nameComment(r) + '\n';
        }
        case RegisterKind::ProcessCall: {
            const std::string answer = processAnswer(r);
            if (answer.empty())
                return "# process " + code + ": an answer no board line describes\n";
            return "process " + code + ' ' + answer + nameComment(r) + '\n';
        }
    }
    return "";
}

std::string pageLine(int page) {
    return page == RegisterDefinition::kAllPages ? "page all\n"
                                                 : "page " + std::to_string(page) + '\n';
}

void writeDevice(const DeviceDefinition& d, std::string& text) {
    text += deviceLine(d);
    int page = RegisterDefinition::kAllPages;  // where a device line leaves it
    const auto onPage = [&](int wanted) {
        if (wanted != page) text += "  " + pageLine(wanted);
        page = wanted;
    };
    for (const RegisterDefinition& r : d.registers) {
        onPage(r.page);
        text += "  " + registerLine(r);
    }
    for (const CoefficientDefinition& c : d.coefficients) {
        onPage(c.page);
        text += "  coefficients " + hex(c.command) + ' ' + std::to_string(c.coefficients.m) + ' ' +
                std::to_string(c.coefficients.b) + ' ' + std::to_string(c.coefficients.R) + '\n';
    }
}

}  // namespace

std::string simulatedBoardText(const SimulatedBoard& board) {
    std::string text;
    for (const DeviceDefinition& d : board.devices) writeDevice(d, text);
    return text;
}

}  // namespace Korvane::Ravlon
