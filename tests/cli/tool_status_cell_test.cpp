// The STATUS cell of telemetry, as a user at a bench reads it: each flag by
// its own name, and a summary bit of STATUS_WORD shown even where its detail
// register reads 0 (the device says something is wrong; "ok" would hide it).
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

using ravlon_test::runTool;

std::string statusCell(const std::string& registers) {
    const std::string board =
        ::testing::TempDir() + "/status_cell_" + std::to_string(::getpid()) + ".board";
    std::ofstream(board) << "device 0xC0 name s\n  linear11 0x88 12.0 ro\n" << registers;
    const auto r = runTool(RAVLON_CLI_PATH, {"--board", board, "--quiet", "telemetry", "0x60"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string row = r.out.substr(r.out.find('\n') + 1);
    const std::size_t end = row.find('\n');
    // The cell is everything after the POUT column's "-".
    const std::size_t at = row.rfind("  -  ", end);
    return at == std::string::npos ? row : row.substr(at + 5, end - at - 5);
}

TEST(ToolStatusCell, EachFlagByItsNameAndSummariesEvenWithoutDetail) {
    struct Case {
        const char* registers;
        const char* cell;
    };
    const std::vector<Case> cases = {
        {"  word 0x79 0x0000 ro\n", "ok"},
        {"  word 0x79 0x8000 ro\n  byte 0x7A 0x00 ro\n", "VOUT"},
        {"  word 0x79 0x0000 ro\n  byte 0x7A 0x20 ro\n", "WARN VOUT_UV_WARNING"},
        {"  word 0x79 0x0000 ro\n  byte 0x7A 0x10 ro\n", "FAULT VOUT_UV_FAULT"},
        {"  word 0x79 0x0010 ro\n", "FAULT IOUT_OC_FAULT"},
        {"  word 0x79 0x0008 ro\n", "FAULT VIN_UV_FAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registers);
        EXPECT_EQ(statusCell(c.registers), c.cell);
    }
}

}  // namespace

#else

TEST(ToolStatusCell, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
