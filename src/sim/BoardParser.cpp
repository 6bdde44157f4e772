// Parsing the text description of a simulated board (format in Simulator.h).
// Each line is a keyword and its arguments; a table maps keywords to the
// small functions that turn them into device and register descriptions.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "base/Rounding.h"
#include "sim/PmbusDeviceState.h"
#include "sim/VoutFormat.h"

namespace Korvane::Ravlon {

namespace {

// Turns board text into a SimulatedBoard one line at a time: the entry function splits a line into
// tokens, and Parser::line looks up the first in kHandlers and runs its handler, which reads the
// rest through arg(). State carries over between lines: device_ and page_ say where a register
// goes, and a `page` line holds until the next one or the next device. Voltages are encoded as
// their line is read, so their vout_mode and coefficients must stand above them. A fail() unwinds
// to the entry function, which reports the line and returns no board.
constexpr unsigned kMaxPages = 32;

struct Token {
    std::string text;
    // Set for text that stood in double quotes. The number parsers refuse such a token, and
    // parseBlock uses the flag to tell the text "hex" from the bare word hex.
    bool quoted = false;
};

// Thrown only inside this file and caught at its entry point.
struct ParseFailure {
    std::string message;
};

// Being [[noreturn]], it lets value-returning functions such as accessArg end in a call to it, and
// lets callers go on without testing for an error.
[[noreturn]] void fail(std::string message) { throw ParseFailure{std::move(message)}; }

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) fail("unterminated string");
            tokens.push_back({std::string(line.substr(i + 1, end - i - 1)), true});
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' &&
                   line[end] != '\r' && line[end] != '#') {
                ++end;
            }
            tokens.push_back({std::string(line.substr(i, end - i)), false});
            i = end;
        }
    }
    return tokens;
}

// Splits off one leading sign; a second sign is left in place, where the
// digit parsers refuse it.
bool takeSign(std::string_view& s) {
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    return negative;
}

// An integer as a board file writes it: at most one sign, then decimal
// digits or 0x and hexadecimal digits, within [min, max] (min <= 0 <= max or
// 0 < min <= max). The digits are read once, as an unsigned magnitude, which
// takes no sign of its own and is never negated beyond the range asked for.
long parseInteger(const Token& t, long min, long max, std::string_view what) {
    std::string_view s = t.text;
    const bool negative = takeSign(s);
    int base = 10;
    // The size test wants something after the prefix: a lone 0x stays in base 10, where from_chars
    // stops at the x and the token is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // On overflow from_chars still moves `end` past all the digits, so this syntax test can come
    // first and an overlong number is reported as out of range, not as malformed.
    if (t.quoted || s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size()) {
        fail("bad " + std::string(what) + " '" + t.text + "'");
    }
    const auto outOfRange = [&] { fail(std::string(what) + " out of range: " + t.text); };
    if (ec == std::errc::result_out_of_range) outOfRange();
    // Magnitude of min, found without negating min itself, which would overflow for the lowest
    // long. For min = -16 it is 15 + 1 = 16; for min = 0 it is 0, so -0 passes as 0 and -1 is out
    // of range.
    const unsigned long long mostNegative =
        min < 0 ? static_cast<unsigned long long>(-(min + 1)) + 1 : 0;
    if (negative ? magnitude > mostNegative
                 : magnitude > static_cast<unsigned long long>(std::max(max, 0L))) {
        outOfRange();
    }
    // Subtracting 1 first keeps the cast within long even for the lowest value: magnitude 16 gives
    // -15 - 1 = -16.
    const long value = negative && magnitude > 0 ? -static_cast<long>(magnitude - 1) - 1
                                                 : static_cast<long>(magnitude);
    // Catches what the magnitude test cannot when min is above 0: a page count of 0 passes there
    // and is stopped here.
    if (value < min || value > max) outOfRange();
    return value;
}

// A finite real number: at most one sign, then decimal digits (with a point
// and an exponent when wanted).
double parseReal(const Token& t) {
    std::string_view s = t.text;
    const bool negative = takeSign(s);
    double value = 0;
    const char* first = s.data();
    const char* last = first + s.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars accepts a minus sign for a double, so without this test --5 would pass and come
    // out as 5.
    const bool signAgain = !s.empty() && (s[0] == '-' || s[0] == '+');
    if (t.quoted || signAgain || ec == std::errc::invalid_argument || end != last) {
        fail("bad number '" + t.text + "'");
    }
    if (ec == std::errc::result_out_of_range) fail("number out of range: " + t.text);
    // from_chars also reads the words inf and nan, which are refused here.
    if (!std::isfinite(value)) fail("bad number '" + t.text + "'");
    return negative ? -value : value;
}

class Parser {
public:
    SimulatedBoard board;

    // Needs a non-empty vector that lives through the call, because tokens_ only points at it.
    void line(const std::vector<Token>& tokens) {
        tokens_ = &tokens;
        const auto& keyword = tokens[0].text;
        const auto it = std::find_if(kHandlers.begin(), kHandlers.end(),
                                     [&](const Handler& h) { return keyword == h.keyword; });
        if (it == kHandlers.end() || tokens[0].quoted) fail("unknown keyword '" + keyword + "'");
        // This check is what lets the other handlers use device_ without testing it for null.
        if (it->needsDevice && !device_) fail("'" + keyword + "' before any device");
        (this->*(it->parse))();
    }

private:
    struct Handler {
        std::string_view keyword;
        bool needsDevice;
        void (Parser::*parse)();
    };
    static const std::array<Handler, 22> kHandlers;

    const Token& arg(std::size_t i) const {
        if (i >= tokens_->size()) fail("missing argument to '" + (*tokens_)[0].text + "'");
        return (*tokens_)[i];
    }
    std::size_t count() const { return tokens_->size(); }
    // The limit counts the keyword too: `page 0` has 2 tokens, so parsePage allows 2.
    void noMoreThan(std::size_t n) const {
        if (count() > n) fail("unexpected '" + (*tokens_)[n].text + "'");
    }
    std::uint8_t byteArg(std::size_t i, std::string_view what) const {
        return static_cast<std::uint8_t>(parseInteger(arg(i), 0, 0xFF, what));
    }
    std::uint8_t commandArg(std::size_t i) const {
        const std::uint8_t code = byteArg(i, "command code");
        if (sim::isReservedCommand(code)) {
            fail("command " + arg(i).text + " is built into every device");
        }
        return code;
    }
    // Optional access word at position i (the last one).
    Access accessArg(std::size_t i, Access fallback) const {
        // Handlers with an optional access word leave the check for surplus tokens to this call.
        noMoreThan(i + 1);
        if (count() <= i) return fallback;
        const auto& word = arg(i).text;
        if (word == "ro") return Access::ReadOnly;
        if (word == "rw") return Access::ReadWrite;
        fail("access must be ro or rw, not '" + word + "'");
    }
    // Stamps the current page on the definition, overwriting what the caller set; parseVoutValue
    // needs a page for each value and so appends directly.
    void add(RegisterDefinition definition) {
        definition.page = page_;
        device_->registers.push_back(std::move(definition));
    }

    // VOUT_MODE byte that a page sees, from the last definition covering it.
    std::optional<std::uint8_t> voutMode(int page) const {
        // Searching from the back makes the later line win, whichever is page-specific: a
        // vout_mode under `page all` overrides an earlier one under `page 0`.
        for (auto it = device_->registers.rbegin(); it != device_->registers.rend(); ++it) {
            if (it->space == CommandSpace::Standard && it->code == sim::command::kVoutMode &&
                (it->page == page || it->page == RegisterDefinition::kAllPages)) {
                return static_cast<std::uint8_t>(it->value);
            }
        }
        return std::nullopt;
    }

    // DIRECT coefficients of a command that a page sees.
    const DirectCoefficients* coefficients(int page, std::uint8_t command) const {
        const auto& list = device_->coefficients;
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->command == command &&
                (it->page == page || it->page == RegisterDefinition::kAllPages)) {
                return &it->coefficients;
            }
        }
        return nullptr;
    }

    // The pages the current `page` line covers.
    std::pair<int, int> pageRange() const {
        // Both ends are included: all pages of a 4-page device give 0 to 3.
        if (page_ != RegisterDefinition::kAllPages) return {page_, page_};
        return {0, static_cast<int>(device_->pages) - 1};
    }

    // The reading definitions of a command under the current `page` line.
    std::vector<RegisterDefinition*> readingsOf(std::uint8_t code) {
        std::vector<RegisterDefinition*> found;
        for (auto& reg : device_->registers) {
            if (reg.space == CommandSpace::Standard && reg.code == code &&
                (page_ == RegisterDefinition::kAllPages || reg.page == page_)) {
                found.push_back(&reg);
            }
        }
        if (found.empty() || found.back()->format == ValueFormat::Raw) {
            fail("'" + arg(0).text + "' needs a linear11, linear16 or vout reading of " +
                 arg(1).text + " above it on this page");
        }
        return found;
    }

    // device <8-bit address byte> ...: the library's form.
    void parseDevice() {
        const long address = parseInteger(arg(1), 0, 0xFE, "address");
        if (address & 1) fail("address " + arg(1).text + " has its read bit set");
        defineDevice(static_cast<std::uint8_t>(address));
    }

    // device7 <7-bit address> ...: the form of data sheets and i2cdetect.
    void parseDevice7() {
        defineDevice(
            static_cast<std::uint8_t>(parseInteger(arg(1), 0, 0x7F, "7-bit address") << 1));
    }

    void defineDevice(std::uint8_t address) {
        DeviceDefinition definition;
        definition.address = address;
        for (const auto& d : board.devices) {
            if (d.address == definition.address) fail("second device at " + arg(1).text);
        }
        for (std::size_t i = 2; i < count(); ++i) {
            const auto& option = arg(i).text;
            if (option == "pages") {
                definition.pages =
                    static_cast<unsigned>(parseInteger(arg(++i), 1, kMaxPages, "page count"));
            } else if (option == "inverted-pec") {
                definition.invertedPec = true;
            } else if (option == "receive") {
                definition.receiveByteCommand = byteArg(++i, "command code");
            } else if (option == "name") {
                definition.name = arg(++i).text;
            } else if (option == "seed") {
                definition.seed = static_cast<std::uint64_t>(
                    parseInteger(arg(++i), 0, std::numeric_limits<long>::max(), "seed"));
            } else {
                fail("unknown device option '" + option + "'");
            }
        }
        board.devices.push_back(std::move(definition));
        device_ = &board.devices.back();
        page_ = RegisterDefinition::kAllPages;
    }

    void parsePage() {
        noMoreThan(2);
        if (arg(1).text == "all") {
            page_ = RegisterDefinition::kAllPages;
            return;
        }
        page_ = static_cast<int>(parseInteger(arg(1), 0, device_->pages - 1, "page"));
    }

    void parseSend() {
        noMoreThan(2);
        add({.code = commandArg(1), .kind = RegisterKind::SendByte});
    }

    void parseValue(RegisterKind kind, long max) {
        const auto value = static_cast<std::uint16_t>(parseInteger(arg(2), 0, max, "value"));
        add({.code = commandArg(1),
             .kind = kind,
             .access = accessArg(3, Access::ReadWrite),
             .value = value});
    }
    void parseByte() { parseValue(RegisterKind::Byte, 0xFF); }
    void parseWord() { parseValue(RegisterKind::Word, 0xFFFF); }

    void parseLinear11() {
        const double value = parseReal(arg(2));
        if (!fitsLinear11(value)) fail("no LINEAR11 word carries " + arg(2).text);
        add({.code = commandArg(1),
             .kind = RegisterKind::Word,
             .access = accessArg(3, Access::ReadWrite),
             .value = encodeLinear11(value),
             .format = ValueFormat::Linear11,
             .reading = {.base = value}});
    }

    // vout_mode <exponent> | linear <exponent> | vid <code> | direct | half
    void parseVoutMode() {
        const std::string& mode = arg(1).text;
        std::uint8_t byte = 0;
        if (mode == "direct" || mode == "half") {
            noMoreThan(2);
            byte = mode == "direct" ? 0x40 : 0x60;
        } else if (mode == "vid") {
            noMoreThan(3);
            byte = static_cast<std::uint8_t>(0x20 | parseInteger(arg(2), 0, 31, "VID code type"));
        } else {
            const std::size_t at = mode == "linear" ? 2 : 1;
            noMoreThan(at + 1);
            const long exponent = parseInteger(arg(at), -16, 15, "exponent");
            byte = static_cast<std::uint8_t>(static_cast<unsigned long>(exponent) & 0x1F);
        }
        add({.code = sim::command::kVoutMode,
             .kind = RegisterKind::Byte,
             .access = Access::ReadOnly,
             .value = byte});
    }

    // coefficients <command> <m> <b> <R>
    void parseCoefficients() {
        noMoreThan(5);
        const DirectCoefficients c{
            .m = static_cast<std::int16_t>(parseInteger(arg(2), -32768, 32767, "m")),
            .b = static_cast<std::int16_t>(parseInteger(arg(3), -32768, 32767, "b")),
            .R = static_cast<std::int8_t>(parseInteger(arg(4), -128, 127, "R"))};
        device_->coefficients.push_back(
            {.command = byteArg(1, "command code"), .coefficients = c, .page = page_});
    }

    // A VOUT value in the format of each page it lands on; linear16 asks for
    // linear mode.
    void parseVoutValue(bool linearOnly) {
        const std::uint8_t code = commandArg(1);
        const double value = parseReal(arg(2));
        const Access access = accessArg(3, Access::ReadWrite);
        const auto [first, last] = pageRange();
        for (int p = first; p <= last; ++p) {
            const std::string where = " on page " + std::to_string(p);
            const auto mode = voutMode(p);
            if (!mode) fail(arg(0).text + " needs vout_mode" + where);
            const sim::VoutMode kind = sim::voutModeOf(*mode);
            if (linearOnly && kind != sim::VoutMode::Linear) {
                fail("linear16 needs VOUT_MODE in linear mode" + where + "; use vout");
            }
            if (kind == sim::VoutMode::Vid)
                fail("VID mode" + where + ": give VOUT codes with word");
            const DirectCoefficients* c = coefficients(p, code);
            if (kind == sim::VoutMode::Direct && !c) {
                fail("direct mode needs coefficients for " + arg(1).text + where);
            }
            const auto word = sim::encodeVout(value, *mode, c);
            if (!word) {
                fail(kind == sim::VoutMode::Linear
                         ? "no unsigned LINEAR16 mantissa carries " + arg(2).text +
                               " at exponent " + std::to_string(sim::linearExponentOf(*mode))
                         : "no VOUT word carries " + arg(2).text + where);
            }
            device_->registers.push_back({.code = code,
                                          .kind = RegisterKind::Word,
                                          .access = access,
                                          .page = p,
                                          .value = *word,
                                          .format = ValueFormat::Vout,
                                          .reading = {.base = value}});
        }
    }
    void parseLinear16() { parseVoutValue(true); }
    void parseVout() { parseVoutValue(false); }

    // noise <command> <amplitude>, drift <command> <per read>
    void parseNoise() {
        noMoreThan(3);
        const double amplitude = parseReal(arg(2));
        if (amplitude < 0) fail("noise amplitude below 0: " + arg(2).text);
        // Assigns the amplitude, so a repeated line replaces the earlier one instead of adding to
        // it.
        for (RegisterDefinition* reg : readingsOf(commandArg(1))) reg->reading.noise = amplitude;
    }
    void parseDrift() {
        noMoreThan(3);
        // May be negative, for a reading that falls with each read.
        const double perRead = parseReal(arg(2));
        for (RegisterDefinition* reg : readingsOf(commandArg(1))) reg->reading.drift = perRead;
    }

    // fault <command> <value> after <reads> | at <seconds>
    void parseFault() {
        noMoreThan(5);
        const std::uint8_t code = commandArg(1);
        ReadingFault fault{.value = parseReal(arg(2))};
        const std::string& when = arg(3).text;
        if (when == "after") {
            fault.afterReads =
                static_cast<unsigned>(parseInteger(arg(4), 0, 1000000000, "read count"));
        } else if (when == "at") {
            const double seconds = parseReal(arg(4));
            if (seconds < 0 || seconds > 1e6) fail("time out of range: " + arg(4).text);
            fault.at = std::chrono::milliseconds(
                static_cast<long long>(roundHalfAwayFromZero(seconds * 1000)));
        } else {
            fail("fault needs 'after <reads>' or 'at <seconds>'");
        }
        for (RegisterDefinition* reg : readingsOf(code)) reg->reading.fault = fault;
    }

    void parseBlock() {
        const std::uint8_t code = commandArg(1);
        std::vector<std::uint8_t> bytes;
        std::size_t next = 3;
        if (arg(2).quoted) {
            bytes.assign(arg(2).text.begin(), arg(2).text.end());
        } else if (arg(2).text == "hex") {
            for (; next < count() && arg(next).text != "ro" && arg(next).text != "rw"; ++next) {
                bytes.push_back(byteArg(next, "byte"));
            }
        } else {
            fail("block needs \"text\" or hex bytes");
        }
        if (bytes.size() > PmbusDevice::kMaxBlock) fail("block longer than 255 bytes");
        add({.code = code,
             .kind = RegisterKind::Block,
             .access = accessArg(next, Access::ReadOnly),
             .bytes = std::move(bytes)});
    }

    void parseProcess() {
        noMoreThan(3);
        ProcessCallFunction function;
        if (arg(2).text == "reverse") {
            function = reverseProcessCall;
        } else if (arg(2).text == "echo") {
            // Copies no more than `out` can hold and returns that count, so a longer request is
            // cut short.
            function = [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                const std::size_t n = std::min(in.size(), out.size());
                std::copy_n(in.begin(), n, out.begin());
                return n;
            };
        } else {
            fail("process answer must be reverse or echo");
        }
        add({.code = commandArg(1), .kind = RegisterKind::ProcessCall, .function = function});
    }

    void parseExtended() {
        const auto code = byteArg(1, "command code");
        const auto& width = arg(2).text;
        if (width != "byte" && width != "word") fail("extended register must be byte or word");
        const RegisterKind kind = width == "byte" ? RegisterKind::Byte : RegisterKind::Word;
        const long max = kind == RegisterKind::Byte ? 0xFF : 0xFFFF;
        const auto value = static_cast<std::uint16_t>(parseInteger(arg(3), 0, max, "value"));
        add({.space = CommandSpace::Extended,
             .code = code,
             .kind = kind,
             .access = accessArg(4, Access::ReadWrite),
             .value = value});
    }

    void parseWide() {
        noMoreThan(3);
        const auto code = static_cast<std::uint16_t>(parseInteger(arg(1), 0, 0xFFFF, "code"));
        const auto value = static_cast<std::uint16_t>(parseInteger(arg(2), 0, 0xFFFF, "value"));
        add({.space = CommandSpace::Wide,
             .code = code,
             .kind = RegisterKind::Word,
             .access = Access::ReadOnly,
             .value = value});
    }

    // power_stage [nvm <file>] [store_busy <ms>]
    void parsePowerStage() {
        PowerStageDefinition& stage = device_->powerStage;
        stage.enabled = true;
        stage.pages.resize(device_->pages);
        for (std::size_t i = 1; i < count(); ++i) {
            const auto& option = arg(i).text;
            if (option == "nvm") {
                stage.nvmFile = arg(++i).text;
                if (stage.nvmFile.empty()) fail("empty nvm file name");
            } else if (option == "store_busy") {
                stage.storeBusy =
                    std::chrono::milliseconds(parseInteger(arg(++i), 0, 60000, "busy time"));
            } else {
                fail("unknown power_stage option '" + option + "'");
            }
        }
    }
    PowerStageDefinition& stage() {
        if (!device_->powerStage.enabled)
            fail("'" + arg(0).text + "' needs a power_stage line above it");
        return device_->powerStage;
    }
    // efficiency <0..1>, thermal <C per W>: for the pages of the current `page` line.
    template <class Set>
    void parseStageModel(Set set) {
        noMoreThan(2);
        PowerStageDefinition& s = stage();
        const double value = parseReal(arg(1));
        const auto [first, last] = pageRange();
        for (int p = first; p <= last; ++p) set(s.pages[static_cast<std::size_t>(p)], value);
    }
    void parseEfficiency() {
        parseStageModel([&](PowerStagePage& p, double v) {
            if (v <= 0 || v > 1) fail("efficiency must be above 0 and at most 1: " + arg(1).text);
            p.efficiency = v;
        });
    }
    void parseThermal() {
        parseStageModel([](PowerStagePage& p, double v) { p.celsiusPerWatt = v; });
    }
    // step <command> <value> at <seconds>
    void parseStep() {
        noMoreThan(5);
        PowerStageDefinition& s = stage();
        const std::uint8_t code = commandArg(1);
        const double value = parseReal(arg(2));
        if (arg(3).text != "at") fail("step needs 'at <seconds>'");
        const double seconds = parseReal(arg(4));
        if (seconds < 0 || seconds > 1e6) fail("time out of range: " + arg(4).text);
        readingsOf(code);  // the reading must be there
        const auto [first, last] = pageRange();
        for (int p = first; p <= last; ++p) {
            s.steps.push_back(
                {p, code, value, std::chrono::milliseconds(std::llround(seconds * 1000))});
        }
    }

    const std::vector<Token>* tokens_ = nullptr;
    DeviceDefinition* device_ = nullptr;
    int page_ = RegisterDefinition::kAllPages;
};

const std::array<Parser::Handler, 22> Parser::kHandlers = {{
    {"power_stage", true, &Parser::parsePowerStage},
    {"efficiency", true, &Parser::parseEfficiency},
    {"thermal", true, &Parser::parseThermal},
    {"step", true, &Parser::parseStep},
    {"device", false, &Parser::parseDevice},
    {"device7", false, &Parser::parseDevice7},
    {"page", true, &Parser::parsePage},
    {"send", true, &Parser::parseSend},
    {"byte", true, &Parser::parseByte},
    {"word", true, &Parser::parseWord},
    {"linear11", true, &Parser::parseLinear11},
    {"vout_mode", true, &Parser::parseVoutMode},
    {"linear16", true, &Parser::parseLinear16},
    {"vout", true, &Parser::parseVout},
    {"coefficients", true, &Parser::parseCoefficients},
    {"noise", true, &Parser::parseNoise},
    {"drift", true, &Parser::parseDrift},
    {"fault", true, &Parser::parseFault},
    {"block", true, &Parser::parseBlock},
    {"process", true, &Parser::parseProcess},
    {"extended", true, &Parser::parseExtended},
    {"wide", true, &Parser::parseWide},
}};

}  // namespace

// `error` may be null and is written only on failure. Parsing stops at the first bad line; an
// empty text gives a board with no devices.
std::optional<SimulatedBoard> parseSimulatedBoard(std::string_view text, BoardParseError* error) {
    Parser parser;
    std::size_t lineNumber = 0;
    try {
        std::size_t pos = 0;
        // The bound is inclusive, so an empty text still counts as one line; end + 1 then goes
        // past the size and ends the loop.
        while (pos <= text.size()) {
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            // Counted before tokenizing, so an unterminated string is reported under its own line.
            ++lineNumber;
            const auto tokens = tokenize(text.substr(pos, end - pos));
            if (!tokens.empty()) parser.line(tokens);
            pos = end + 1;
        }
    } catch (const ParseFailure& failure) {
        // ParseFailure does not derive from std::exception, so the handler below would not catch
        // it.
        if (error) *error = {lineNumber, failure.message};
        return std::nullopt;
    } catch (const std::exception& e) {  // out of memory and the like
        if (error) *error = {lineNumber, e.what()};
        return std::nullopt;
    }
    // A member is not moved implicitly on return; without std::move the whole board would be
    // copied.
    return std::move(parser.board);
}

}  // namespace Korvane::Ravlon

namespace Korvane::Ravlon {

std::optional<SimulatedBoard> loadSimulatedBoardFile(const std::string& path,
                                                     BoardParseError* error) {
    // A folder opens as a file here and then reads as if it were empty, so
    // it is told apart first; an empty file is read as the empty text.
    std::error_code notAFolder;
    std::ifstream file;
    if (!std::filesystem::is_directory(path, notAFolder)) file.open(path, std::ios::binary);
    std::string text;
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // For a folder, open() is never called and the untouched stream still tests as good, so
    // is_open() is what detects it.
    if (!file.is_open() || file.bad()) {
        if (error) *error = {0, "cannot read " + path};
        return std::nullopt;
    }
    return parseSimulatedBoard(text, error);
}

}  // namespace Korvane::Ravlon
