// ravlon: the library's operations from a shell, against a real adapter or
// the simulated board.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "platform/tool/ToolPlatform.h"
#if RAVLON_WITH_SERVE
#include "ServeCommand.h"
#endif

using namespace Korvane::Ravlon::cli;

int main(int argc, char** argv) {
    // A reader that goes away (ravlon ... | head) fails the next write
    // instead of ending the process with the bus or a PAGE left changed.
    Korvane::Ravlon::platform::ignoreBrokenPipe();
#if RAVLON_WITH_SERVE
    addExtraCommands(&Korvane::Ravlon::serve::addServeCommand);
#endif
    Context ctx;
    return runCommandLine(ctx, std::vector<std::string>(argv + 1, argv + argc), "");
}
