// run and shell: many tool commands in one session on one adapter, so the
// simulator's state lasts from one command to the next and a bring-up script
// can live beside a board's notes.
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "Numbers.h"
#include "SessionScript.h"
#include "platform/tool/ToolPlatform.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

struct RunOptions {
    std::string file;
    bool keepGoing = false;
};

// Runs the lines of `in`; a failing line stops the script (unless keepGoing)
// and its status is the script's.
int runLines(Context& ctx, std::istream& in, const std::string& name, bool keepGoing,
             bool shell = false) {
    const GlobalOptions base = ctx.options;
    int status = kExitOk;
    int number = 0;
    const bool progress = platform::isTerminal(platform::StandardStream::Error) &&
                          !platform::isTerminal(platform::StandardStream::Output);
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> words;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (const auto error = splitWords(line, words)) {
            reportError(where + *error);
            status = kExitUsage;
        } else if (shell && !words.empty() &&
                   (words.front() == "quit" || words.front() == "exit")) {
            break;
        } else if (!words.empty()) {
            if (progress) std::cerr << "ravlon: " << name << ":" << number << "\r" << std::flush;
            ctx.options = base;
            const int code = runCommandLine(ctx, words, where);
            if (code != kExitOk) status = code;
        }
        if (status != kExitOk && !keepGoing) break;
    }
    if (progress) std::cerr << "\x1b[K" << std::flush;
    ctx.options = base;
    return status;
}

// Runs `lines` as the context's session. A session cannot start another,
// whatever options come before the subcommand: a script that ran itself would
// recurse until the stack ran out.
template <class Lines>
int asSession(Context& ctx, const char* name, Lines lines) {
    if (ctx.inSession)
        throw UsageError(std::string("a session cannot start another (") + name + ")");
    ctx.inSession = true;
    struct Ended {
        Context& ctx;
        ~Ended() { ctx.inSession = false; }
    } ended{ctx};
    return lines();
}

int runScript(Context& ctx, const RunOptions& o) {
    if (o.file == "-") return runLines(ctx, ctx.host().input(), "-", o.keepGoing);
    const std::unique_ptr<std::istream> in = ctx.host().openFile(o.file);
    if (!in) throw UsageError("script " + inQuotes(o.file) + " cannot be read");
    return runLines(ctx, *in, o.file, o.keepGoing);
}

int runShell(Context& ctx) {
    // Not on a terminal (a pipe, a test): the lines as `run -` reads them,
    // going on after a failure as an interactive session does.
    if (!ctx.host().interactive()) return runLines(ctx, ctx.host().input(), "-", true, true);
    // Completion for the shell: the words the line so far can go on with.
    platform::LineEditor editor([&ctx](const std::string& before, const std::string& word) {
        return completions(before, word, subcommandNames(ctx));
    });
    std::cerr << "ravlon shell: one tool command a line (no leading 'ravlon'); 'help', 'quit' or "
                 "Ctrl-D ends\n";
    const GlobalOptions base = ctx.options;
    for (;;) {
        const std::optional<std::string> read = editor.readLine("ravlon> ");
        if (!read) break;
        const std::string& line = *read;
        std::vector<std::string> words;
        if (const auto error = splitWords(line, words)) {
            reportError(*error);
            continue;
        }
        if (words.empty()) continue;
        editor.remember(line);
        if (words.front() == "quit" || words.front() == "exit") break;
        if (words.front() == "help") words = {"--help"};
        ctx.options = base;
        runCommandLine(ctx, words, "");
        std::cout.flush();
    }
    ctx.options = base;
    return kExitOk;
}

}  // namespace

void addRunCommands(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "run a script of tool commands in one session");
    run->add_option("FILE", o->file, "the script, or - for standard input")->required();
    run->add_flag("-k,--keep-going", o->keepGoing,
                  "go on after a failing line (the status is the last failure's)");
    run->footer(R"(One tool command a line, without the leading 'ravlon'; '#' starts a comment;
words are split as a shell does ('quotes', "quotes", backslash). Every line
runs on the same adapter (on the simulator, the same board: what one line
writes the next reads). A failing line stops the script with its line number,
unless --keep-going. Global options given before 'run' apply to every line;
a line may add its own (not --adapter or --board).

Examples:
  ravlon run bringup.rv
  ravlon --board lab.board run - < bringup.rv
  ravlon -y --adapter hid run --keep-going margins.rv)");
    onChosen(run, ctx,
             [&ctx, o] { return asSession(ctx, "run", [&] { return runScript(ctx, *o); }); });

    CLI::App* shell = app.add_subcommand("shell", "interactive session: history, completion");
    shell->footer(R"(Reads tool commands with line editing, history and completion (Tab) of
subcommands, PMBus command names and kinds; every command runs on the same
adapter. 'quit' or Ctrl-D ends.

Examples:
  ravlon shell
  ravlon --board lab.board shell)");
    onChosen(shell, ctx, [&ctx] { return asSession(ctx, "shell", [&] { return runShell(ctx); }); });
}

}  // namespace Korvane::Ravlon::cli
