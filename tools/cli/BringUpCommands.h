// The bring-up subcommands: scan, rails, on, off, margin, config, store and
// alerts, one file each.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Context.h"

namespace Korvane::Ravlon::cli {

void addOutputCommands(CLI::App& app, Context& ctx);
void addScanCommand(CLI::App& app, Context& ctx);
void addConfigCommands(CLI::App& app, Context& ctx);
void addStoreCommand(CLI::App& app, Context& ctx);
void addAlertsCommand(CLI::App& app, Context& ctx);
void addRailsCommand(CLI::App& app, Context& ctx);

// scan's listing of these addresses (every one that answers when empty);
// `detect -v` lists the same.
int runScan(Context& ctx, const std::vector<std::string>& addresses);

inline void addBringUpCommands(CLI::App& app, Context& ctx) {
    addScanCommand(app, ctx);
    addOutputCommands(app, ctx);
    addConfigCommands(app, ctx);
    addStoreCommand(app, ctx);
    addAlertsCommand(app, ctx);
    addRailsCommand(app, ctx);
}

}  // namespace Korvane::Ravlon::cli
