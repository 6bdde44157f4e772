// The whole command line of the tool: global options and subcommands, parsed
// and run. One process runs one command line; a session (run, shell) runs
// many on the same Context, so they share one adapter.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "Context.h"

namespace Korvane::Ravlon::cli {

// Subcommands that live outside the tool's core (ravlon serve): main() adds
// them before the first command line is built.
using CommandAdder = void (*)(CLI::App& app, Context& ctx);
void addExtraCommands(CommandAdder adder);

// Declares the global options and every subcommand on `app`.
void buildApp(CLI::App& app, Context& ctx);

// Parses and runs one command line (the words after the program name). Its
// error is reported as one line, after `where` ("board.rv:3: " in a script).
// Returns the exit status.
int runCommandLine(Context& ctx, std::vector<std::string> args, const std::string& where);

// The subcommands' names, for completion.
std::vector<std::string> subcommandNames(Context& ctx);

}  // namespace Korvane::Ravlon::cli
