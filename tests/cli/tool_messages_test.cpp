// The tool's words as a user compares them with a data sheet or i2cdetect:
// an absent address in both forms under --8bit, status registers by name,
// a LINEAR11 word decoded as given, 7-bit addresses in board files.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

using ravlon_test::runTool;
using Args = std::vector<std::string>;

TEST(ToolMessages, WhatEachCommandSays) {
    struct Case {
        Args args;
        int status;
        std::string out;
        std::string err;
    };
    // READ_VOUT fails at VOUT_MODE because the format is read before the value. With --8bit, 0x66
    // is the address byte, and 0x66 / 2 gives 0x33. In LINEAR11, 0xD300 has exponent -6 and
    // mantissa 768, and 768 / 64 = 12; the last case goes the other way.
    const std::vector<Case> cases = {
        {{"--8bit", "get", "0x66", "READ_VOUT"},
         1,
         "",
         "ravlon: read of VOUT_MODE (0x20) at 0x66 failed: no device acknowledges the address 0x66 "
         "(7-bit 0x33)\n"},
        {{"get", "0x33", "READ_VOUT"},
         1,
         "",
         "ravlon: read of VOUT_MODE (0x20) at 0x33 failed: no device acknowledges the address "
         "0x33\n"},
        {{"alert-mask", "0x58", "STATUS_VOUT"}, 0, "0x00\n", ""},
        {{"alert-mask", "0x58", "status_temperature", "0x40"}, 0, "", ""},
        {{"alert-mask", "0x58", "READ_VOUT"},
         2,
         "",
         "ravlon: READ_VOUT (0x8b) is no status register; SMBALERT_MASK masks STATUS_ registers\n"},
        {{"linear11", "0xD300"}, 0, "12\n", ""},
        {{"linear11", "12"}, 0, "0xd300 (12)\n", ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // --quiet drops the line saying that the simulator serves, so standard error can be
        // compared in full.
        Args args = {"--adapter", "sim", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runTool(RAVLON_CLI_PATH, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ToolMessages, BoardFilesTakeSevenBitAddressesAndStillTheAddressByte) {
    const std::string board =
        ::testing::TempDir() + "/seven_" + std::to_string(::getpid()) + ".board";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool opens it. Address byte 0x80 is 7-bit 0x40, which is how the second get names it.
    std::ofstream(board) << "device7 0x33 name seven\n  linear11 0x88 5.0 ro\n"
                            "device 0x80 name eight\n  linear11 0x88 6.0 ro\n";
    const auto r = runTool(RAVLON_CLI_PATH, {"--board", board, "--quiet", "run", "-"}, {},
                           "get 0x33 READ_VIN\nget 0x40 READ_VIN\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5.000 V\n6.000 V\n");
    // Opening the file again empties it, leaving this one line. 0x80 is 128, one above the largest
    // 7-bit value, 0x7F, so the board is refused with status 2.
    std::ofstream(board) << "device7 0x80\n";
    const auto bad = runTool(RAVLON_CLI_PATH, {"--board", board, "--quiet", "detect"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("7-bit address"), std::string::npos) << bad.err;
}

}  // namespace

#else

TEST(ToolMessages, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
