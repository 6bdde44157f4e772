// The tool's probing commands leave no STATUS_CML flags behind on the
// simulated default board: STATUS_WORD reads the same before and after each.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

using ravlon_test::runTool;

// Without a newline find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Drops one closing newline, then takes what follows the last one left: "a\nb\n" gives "b". For a
// single line rfind gives npos, and npos + 1 wraps to 0, so the whole line is returned.
std::string lastLine(const std::string& text) {
    const std::string trimmed = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(ToolFaultCleanup, StatusWordIsTheSameBeforeAndAfterEachProbingCommand) {
    const std::vector<std::string> commands = {
        "status ADDR --all", "dump ADDR",     "dump ADDR --word", "dump ADDR --as-board", "pages",
        "telemetry",         "telemetry ADDR"};
    for (const std::string address : {"0x58", "0x5a", "0x5c"}) {
        // A copy, so that ADDR is still in the list for the next address. Commands without ADDR
        // run unchanged.
        for (std::string command : commands) {
            if (const auto at = command.find("ADDR"); at != std::string::npos)
                command.replace(at, 4, address);
            SCOPED_TRACE(command);
            const std::string read = "get " + address + " STATUS_WORD --raw\n";
            // All three lines go to one run, so the second read sees the devices as the command
            // left them.
            const auto r = runTool(RAVLON_CLI_PATH, {"--adapter", "sim", "--quiet", "run", "-"}, {},
                                   read + command + "\n" + read);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(firstLine(r.out), "0x0000");
            EXPECT_EQ(lastLine(r.out), "0x0000");
        }
    }
}

// A reported fault stays: the clean-up runs only where the status was clear.
TEST(ToolFaultCleanup, AFaultTheDeviceReportedIsNotWiped) {
    const std::string board =
        ::testing::TempDir() + "/faulted_" + std::to_string(::getpid()) + ".board";
    // 0xC0 is the address byte of 7-bit 0x60. The 0x8022 expected below is the 0x0020 set here
    // with 0x8000 for VOUT and 0x0002 for CML.
    std::ofstream(board) << "device 0xC0 name faulted\n"
                            "  word 0x79 0x0020 ro\n"
                            "  byte 0x7A 0x80 ro\n"
                            "  byte 0x7E 0x00 ro\n";
    // The dump comes first, so that the status that follows shows what it left behind.
    const auto r = runTool(RAVLON_CLI_PATH, {"--board", board, "--quiet", "run", "-"}, {},
                           "dump 0x60\nstatus 0x60 --all\nget 0x60 STATUS_VOUT --raw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lastLine(r.out), "0x80");
    // The dump's refusals stay flagged beside the fault: nothing was cleared.
    EXPECT_NE(r.out.find("STATUS_WORD    0x8022  VOUT, VOUT_OV_FAULT (fault), CML\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INVALID_COMMAND"), std::string::npos) << r.out;
}

}  // namespace

#else

TEST(ToolFaultCleanup, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
