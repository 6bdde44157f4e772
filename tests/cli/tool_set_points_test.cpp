// The tool's VOUT set-points by the one set-point rule: the nearest step is
// written and named; a step that misses by more than 1 %, or one above
// VOUT_MAX, is refused (exit 2, nothing written) unless --force.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

using ravlon_test::runTool;

// Exponent 1 (steps of 2 V), VOUT_MAX 60 V; a margin, a fault limit and
// POWER_GOOD_ON beside VOUT_COMMAND.
const char* const kBoard =
    "device 0xC0 name coarse\n"
    "  page 0\n"
    "  vout_mode 1\n"
    "  linear16 0x21 48\n"
    "  linear16 0x24 60\n"
    "  linear16 0x25 50\n"
    "  linear16 0x40 56\n"
    "  linear16 0x5E 44\n";

std::string boardFile() {
    const std::string path =
        ::testing::TempDir() + "/set_points_" + std::to_string(::getpid()) + ".board";
    std::ofstream(path) << kBoard;
    return path;
}

TEST(ToolSetPoints, TheNearestStepIsWrittenAndNamedOrRefusedWithNothingWritten) {
    const std::string board = boardFile();
    struct Case {
        std::vector<std::string> value;
        int status;
        std::string out;  // the read back
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"58"}, 0, "58 V\n", ""},
        {{"47"},
         2,
         "",
         "ravlon: 47 V is not a step of this VOUT_MODE (2 V): the nearest, 48 V, misses it by 2.1 "
         "% at 0x60; "
         "--force writes it anyway; nothing written\n"},
        {{"47", "--force"},
         0,
         "48 V\n",
         "ravlon: 47 V is not a step of this VOUT_MODE (2 V): writing 48 V\n"},
        {{"64"},
         2,
         "",
         "ravlon: 64 V is above VOUT_MAX (60 V) at 0x60; --force writes it anyway; nothing "
         "written\n"},
        {{"64", "--force"}, 0, "64 V\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.front() + (c.value.size() > 1 ? " forced" : ""));
        std::vector<std::string> args = {"--board", board,          "--quiet", "set",
                                         "0x60",    "VOUT_COMMAND", "-r"};
        args.insert(args.end(), c.value.begin(), c.value.end());
        const auto set = runTool(RAVLON_CLI_PATH, args);
        EXPECT_EQ(set.status, c.status);
        EXPECT_EQ(set.out, c.out);
        EXPECT_EQ(set.err, c.err);
        if (c.status == 0) continue;
        // Refused after VOUT_MODE and VOUT_MAX were read: VOUT_COMMAND never goes out.
        args.insert(args.begin(), "--trace");
        const auto traced = runTool(RAVLON_CLI_PATH, args);
        EXPECT_NE(traced.err.find("S C0 W A 24 A Sr C1 R"), std::string::npos) << traced.err;
        EXPECT_EQ(traced.err.find("S C0 W A 21"), std::string::npos) << traced.err;
    }
}

// VOUT_MAX holds the values the output is commanded to; the limits, and
// VOUT_MAX itself, are held to the format alone (an over-voltage limit above
// VOUT_MAX is normal), and are still refused where the nearest step misses.
TEST(ToolSetPoints, VoutMaxHoldsTheSetPointsAndNotTheLimits) {
    const std::string board = boardFile();
    const struct {
        const char* command;
        const char* value;
        int status;
        const char* out;
    } cases[] = {
        {"VOUT_MARGIN_HIGH", "64", 2, ""},
        {"VOUT_MARGIN_HIGH", "58", 0, "58 V\n"},
        {"VOUT_OV_FAULT_LIMIT", "64", 0, "64 V\n"},
        {"POWER_GOOD_ON", "62", 0, "62 V\n"},
        {"VOUT_MAX", "66", 0, "66 V\n"},
        {"VOUT_OV_FAULT_LIMIT", "47", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.value);
        const auto set = runTool(RAVLON_CLI_PATH, {"--board", board, "--quiet", "set", "0x60",
                                                   c.command, "-r", c.value});
        EXPECT_EQ(set.status, c.status) << set.err;
        EXPECT_EQ(set.out, c.out);
        if (c.status != 0) {
            EXPECT_NE(set.err.find("nothing written"), std::string::npos) << set.err;
        }
    }
}

}  // namespace

#else

TEST(ToolSetPoints, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
