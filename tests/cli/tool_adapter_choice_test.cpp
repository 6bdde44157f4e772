// Which adapter the tool talks to when the user names none: a real one, never
// the simulator in silence. With no adapter present a command fails and says
// what to do; whenever the simulator serves, one line on standard error says
// that nothing reaches hardware.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

using ravlon_test::runTool;
using Args = std::vector<std::string>;

// Adapter ids that no adapter has, so "no adapter present" holds on any machine.
const std::vector<std::string> kNoAdapter = {"RAVLON_HID_VID=fffe", "RAVLON_HID_PID=fffe",
                                             "RAVLON_LEGACY_VID=fffe", "RAVLON_LEGACY_PID=fffe"};
const std::string kNoAdapterLine =
    "ravlon: no adapter found: connect one, or use --adapter sim for the simulated board\n";
const std::string kSimulatorLine =
    "ravlon: the simulated board serves (--adapter sim): nothing reaches hardware\n";

TEST(ToolAdapterChoice, WithNoAdapterNamedNorPresentCommandsFailSayingWhatToDo) {
    for (const Args& args :
         {Args{"get", "0x58", "READ_VOUT"}, Args{"set", "0x58", "OPERATION", "0x00", "-y"},
          Args{"detect"}, Args{"--json", "info"}}) {
        SCOPED_TRACE(args.front());
        const auto r = runTool(RAVLON_CLI_PATH, args, kNoAdapter);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kNoAdapterLine);
        EXPECT_EQ(r.out, "");
    }
    // auto named explicitly is the same choice.
    const auto named =
        runTool(RAVLON_CLI_PATH, {"--adapter", "auto", "get", "0x58", "READ_VOUT"}, kNoAdapter);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, kNoAdapterLine);
}

TEST(ToolAdapterChoice, TheSimulatorServesOnlyWhenAskedAndSaysSoOnce) {
    struct Case {
        const char* what;
        Args args;
        std::vector<std::string> environment;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"--adapter sim", {"--adapter", "sim", "get", "0x58", "READ_VOUT"}, {}, ""},
        {"RAVLON_ADAPTER=sim", {"get", "0x58", "READ_VOUT"}, {"RAVLON_ADAPTER=sim"}, ""},
        {"a run of two commands",
         {"--adapter", "sim", "run", "-"},
         {},
         "get 0x58 READ_VOUT\nget 0x58 READ_VOUT --page 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runTool(RAVLON_CLI_PATH, c.args, c.environment, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kSimulatorLine);
        EXPECT_NE(r.out.find(" V\n"), std::string::npos) << r.out;
    }
}

TEST(ToolAdapterChoice, QuietDropsTheSimulatorLineAndOfflineCommandsNeedNoAdapter) {
    const auto quiet =
        runTool(RAVLON_CLI_PATH, {"--adapter", "sim", "--quiet", "get", "0x58", "READ_VOUT"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "1.199 V\n");
    // Conversions touch no adapter: neither the missing one nor the simulator.
    const auto offline = runTool(RAVLON_CLI_PATH, {"linear11", "3.3"}, kNoAdapter);
    EXPECT_EQ(offline.status, 0);
    EXPECT_EQ(offline.err, "");
}

}  // namespace

#else

TEST(ToolAdapterChoice, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
