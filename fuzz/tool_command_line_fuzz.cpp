// The ravlon tool's command line and its scripts: fuzzer-chosen words and
// script text run through the tool's own parsing and subcommands against a
// fresh simulated board for every input.
//
// Input: the first line holds the arguments, split as a session line is
// (quotes and backslash keep blanks; a line whose quotes do not close is
// split at blanks). The rest is the script text, given to every file the
// command line names (run FILE) and to standard input (run -, shell,
// confirmations); after a line "%%board" comes the text of the board files
// (paths ending in ".board"). Paths containing "missing" cannot be read.
//
// The harness is the tool's Host: files and standard input come from the
// input, a "real" adapter is a simulated one (so confirmations and the legacy
// adapter's paths run), a --watch pause returns at once and ends the watch
// after a few refreshes; serve is not part of the tool's core. Standard
// output and standard error are captured.
//
// Invariants: no crash or sanitizer report; the exit status is 0, 1, 2 or 3;
// with --json (or telemetry --format json) standard output is a sequence of
// JSON documents; every line on standard error is one "ravlon: " line
// (unless --trace or help asked for more); no "real" adapter is left with
// the bus held; afterwards a plain get on a fresh context, run on another
// thread, succeeds within a bound, so the process-wide lock was left free.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "FuzzedUsbIo.h"
#include "Host.h"
#include "SessionScript.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::cli;

namespace {

constexpr std::string_view kBoardSection = "\n%%board\n";
// Refreshes of one --watch at most (the first is not a pause).
constexpr int kPausesPerWatch = 2;
// A plain command after the input finishes long before this unless the lock
// was left held.
constexpr auto kFollowUpBound = std::chrono::seconds(10);

struct Input {
    std::vector<std::string> args;
    std::string script;
    std::optional<std::string> board;
};

std::vector<std::string> blankSeparated(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

Input parseInput(std::string_view data) {
    Input input;
    const std::size_t firstEnd = data.find('\n');
    const std::string first(data.substr(0, firstEnd));
    if (splitWords(first, input.args)) input.args = blankSeparated(first);
    if (firstEnd == std::string_view::npos) return input;
    std::string_view rest = data.substr(firstEnd + 1);
    // The board section's marker may also open the rest.
    const std::string_view marker = kBoardSection.substr(1);
    if (rest.substr(0, marker.size()) == marker) {
        input.board = std::string(rest.substr(marker.size()));
        return input;
    }
    const std::size_t board = rest.find(kBoardSection);
    input.script = std::string(rest.substr(0, board));
    if (board != std::string_view::npos)
        input.board = std::string(rest.substr(board + kBoardSection.size()));
    return input;
}

class HarnessHost final : public Host {
public:
    explicit HarnessHost(const Input& input) : input_(input), stdin_(input.script) {}

    std::unique_ptr<std::istream> openFile(const std::string& path) override {
        if (path.find("missing") != std::string::npos) return nullptr;
        const bool board = path.size() >= 6 && path.compare(path.size() - 6, 6, ".board") == 0;
        if (board && !input_.board) return nullptr;
        return std::make_unique<std::istringstream>(board ? *input_.board : input_.script);
    }

    std::istream& input() override { return stdin_; }
    bool interactive() override { return false; }

    std::shared_ptr<UsbIo> hardware(const UsbBackendOptions& options) override {
        AdapterPresence presence = AdapterPresence::None;
        if (options.enableHid && options.enableLegacy)
            presence = AdapterPresence::Both;
        else if (options.enableHid)
            presence = AdapterPresence::Hid;
        else if (options.enableLegacy)
            presence = AdapterPresence::Legacy;
        adapters_.push_back(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard(), presence));
        return adapters_.back();
    }

    // Every command ends its transactions: no adapter handed out still holds the bus.
    bool busReleased() const {
        for (const auto& adapter : adapters_) {
            if (adapter->busHeld()) return false;
        }
        return true;
    }

    bool pause(double seconds) override {
        if (!(seconds > 0.0)) fail("a --watch pause of no time", "");
        return ++pauses_ % (kPausesPerWatch + 1) != 0;
    }

    [[noreturn]] void fail(const std::string& what, const std::string& detail) {
        std::fprintf(stderr, "%s\n%s\n", what.c_str(), detail.c_str());
        Korvane::Ravlon::fuzzing::violated(what.c_str(), "ravlon");
    }

private:
    const Input& input_;
    std::istringstream stdin_;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters_;
    int pauses_ = 0;
};

// Standard output, standard error and the log, captured while it lives.
class Captured {
public:
    Captured()
        : out_(std::cout.rdbuf(outText_.rdbuf())),
          err_(std::cerr.rdbuf(errText_.rdbuf())),
          log_(std::clog.rdbuf(errText_.rdbuf())) {}
    ~Captured() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
        std::clog.rdbuf(log_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::string out() const { return outText_.str(); }
    std::string err() const { return errText_.str(); }

private:
    std::ostringstream outText_;
    std::ostringstream errText_;
    std::streambuf* out_;
    std::streambuf* err_;
    std::streambuf* log_;
};

// Every word the tool may parse: the arguments and each script line's.
std::vector<std::string> allWords(const Input& input) {
    std::vector<std::string> words = input.args;
    std::istringstream script(input.script);
    for (std::string line; std::getline(script, line);) {
        std::vector<std::string> lineWords;
        if (!splitWords(line, lineWords))
            words.insert(words.end(), lineWords.begin(), lineWords.end());
    }
    return words;
}

// Help and the version write text whatever --json says.
bool asksForText(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (w.rfind("--help", 0) == 0 || w.rfind("--version", 0) == 0) return true;
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('h') != std::string::npos)
            return true;
    }
    return false;
}

bool hasWord(const std::vector<std::string>& words, std::string_view word) {
    for (const std::string& w : words) {
        if (w.find(word) != std::string::npos) return true;
    }
    return false;
}

bool asksTelemetryJson(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format=json") return true;
        if (args[i] == "--format" && i + 1 < args.size() && args[i + 1] == "json") return true;
    }
    return false;
}

// A sequence of JSON documents separated by white space; the error otherwise.
std::optional<std::string> jsonSequenceError(const std::string& text) {
    std::istringstream in(text);
    try {
        while ((in >> std::ws) && in.peek() != std::char_traits<char>::eof()) {
            nlohmann::json document;
            in >> document;
        }
    } catch (const nlohmann::json::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void checkErrorLines(HarnessHost& host, const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ravlon: ", 0) != 0)
            host.fail("standard error line not from reportError", err);
    }
}

// A plain get on a fresh context, on another thread: it must succeed, and
// it would wait for ever on a lock the input left held.
void checkFollowUp(HarnessHost& host) {
    auto followUp = std::async(std::launch::async, [&host] {
        Captured captured;
        Context ctx(host);
        const int code = runCommandLine(ctx, {"get", "0x58", "READ_VOUT"}, "");
        return std::pair(code, captured.out() + captured.err());
    });
    if (followUp.wait_for(kFollowUpBound) != std::future_status::ready) {
        host.fail("a plain get after the input does not finish (lock held?)", "");
    }
    const auto [code, output] = followUp.get();
    if (code != 0 || output.find(" V") == std::string::npos) {
        host.fail("a plain get after the input fails", output);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tool chooses its adapter from the environment when --adapter is
    // not given: auto here, always, which the harness's hardware serves.
    unsetenv("RAVLON_ADAPTER");
    setTraceStream(&Korvane::Ravlon::fuzzing::quietStream());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = parseInput(std::string_view(reinterpret_cast<const char*>(data), size));
    HarnessHost host(input);
    int code = 0;
    bool json = false;
    std::string out;
    std::string err;
    {
        Captured captured;
        {
            Context ctx(host);
            code = runCommandLine(ctx, input.args, "");
            json = ctx.json();
        }
        out = captured.out();
        err = captured.err();
    }
    if (code < 0 || code > 3)
        host.fail("exit status " + std::to_string(code) + " is none of 0..3", err);
    if (!host.busReleased()) host.fail("the bus of a real adapter is left held", err);

    const std::vector<std::string> words = allWords(input);
    const bool text = asksForText(words);
    const bool script = hasWord(input.args, "run") || hasWord(input.args, "shell");
    if (!text && (json || (!script && asksTelemetryJson(input.args)))) {
        if (const auto error = jsonSequenceError(out))
            host.fail("JSON output does not parse: " + *error, out);
    }
    if (!text && !hasWord(words, "--trace") && isatty(STDERR_FILENO) == 0)
        checkErrorLines(host, err);
    checkFollowUp(host);
    return 0;
}
