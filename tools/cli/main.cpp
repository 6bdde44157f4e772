// ravlon: the library's operations from a shell, against a real adapter or
// the simulated board.
#include <csignal>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "ServeCommand.h"

using namespace Korvane::Ravlon::cli;

int main(int argc, char** argv) {
    // A reader that goes away (ravlon ... | head) fails the next write
    // instead of ending the process with the bus or a PAGE left changed.
    std::signal(SIGPIPE, SIG_IGN);
    addExtraCommands(&Korvane::Ravlon::serve::addServeCommand);
    Context ctx;
    return runCommandLine(ctx, std::vector<std::string>(argv + 1, argv + argc), "");
}
