// The subcommands, one file each. Every add function declares its options on
// `app` and, when the subcommand is chosen, sets ctx.action to its work.
#pragma once

#include <CLI/CLI.hpp>

#include "Context.h"
#include "Errors.h"

namespace Korvane::Ravlon::cli {

void addDetectCommand(CLI::App& app, Context& ctx);
void addPagesCommand(CLI::App& app, Context& ctx);
void addGetCommand(CLI::App& app, Context& ctx);
void addSetCommand(CLI::App& app, Context& ctx);
void addBlockReadCommand(CLI::App& app, Context& ctx);
void addBlockWriteCommand(CLI::App& app, Context& ctx);
void addCallCommand(CLI::App& app, Context& ctx);
void addAlertMaskCommand(CLI::App& app, Context& ctx);
void addDumpCommand(CLI::App& app, Context& ctx);
void addTelemetryCommand(CLI::App& app, Context& ctx);
void addLinear11Command(CLI::App& app, Context& ctx);
void addLinear16Command(CLI::App& app, Context& ctx);
void addParallelCommand(CLI::App& app, Context& ctx);
void addInfoCommand(CLI::App& app, Context& ctx);
void addAdaptersCommand(CLI::App& app, Context& ctx);
void addStatusCommand(CLI::App& app, Context& ctx);
void addCommandsCommand(CLI::App& app, Context& ctx);
void addRunCommands(CLI::App& app, Context& ctx);
void addCompletionCommand(CLI::App& app, Context& ctx);
void addTransferCommand(CLI::App& app, Context& ctx);

// An option or optional positional whose absence and emptiness differ:
// `given` holds the text when it appears, even when that text is empty (which
// the parsers then refuse).
CLI::Option* addOptionalText(CLI::App* sub, const std::string& name,
                             std::optional<std::string>& given, const std::string& help);

// ADDR and CMD, the first positionals of every register subcommand.
struct TargetText;
void addTargetArguments(CLI::App* sub, TargetText& target);
// --page P.
void addPageOption(CLI::App* sub, std::optional<std::string>& page);

// Sets ctx.action to `work` when `sub` is the chosen subcommand.
template <class Work>
void onChosen(CLI::App* sub, Context& ctx, Work work) {
    sub->callback([&ctx, work] { ctx.action = work; });
}

}  // namespace Korvane::Ravlon::cli
