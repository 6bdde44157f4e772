// The `serve` subcommand of the tool.
#pragma once

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace Korvane::Ravlon::serve {

void addServeCommand(CLI::App& app, cli::Context& ctx);

}  // namespace Korvane::Ravlon::serve
