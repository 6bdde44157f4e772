// The tool's block commands: block writes of any SMBus 3 length, with PEC,
// read back; block reads and process calls on a chosen page; COEFFICIENTS
// decoded.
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

// "block-write ADDR CMD 1 2 ... n" (bytes counting up, wrapping at 256).
std::string blockWriteLine(const std::string& target, int n) {
    std::string line = "block-write " + target;
    for (int i = 1; i <= n; ++i) line += " " + std::to_string(i % 256);
    return line + "\n";
}

TEST(ToolBlocks, BlockWritesOfAnySmbus3LengthReadBack) {
    for (const int n : {1, 32, 255}) {
        for (const char* pec : {"off", "on", "inverted"}) {
            SCOPED_TRACE(std::to_string(n) + " bytes, PEC " + pec);
            const auto r =
                runTool(RAVLON_CLI_PATH,
                        {"--adapter", "sim", "--quiet", "--pec", pec, "--json", "run", "-"}, {},
                        blockWriteLine("0x5c MFR_SERIAL", n) + "block-read 0x5c MFR_SERIAL\n");
            // The simulated devices answer the complemented code only when set to; the
            // inverted write is refused by the device's PEC check (nothing changes).
            if (std::string(pec) == "inverted") {
                EXPECT_EQ(r.status, 1) << r.err;
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            std::string bytes;
            for (int i = 1; i <= n; ++i) bytes += (i > 1 ? "," : "") + std::to_string(i % 256);
            EXPECT_NE(r.out.find("\"count\":" + std::to_string(n) + ",\"bytes\":[" + bytes + "]"),
                      std::string::npos)
                << r.out.substr(0, 400);
        }
    }
    const auto tooLong = runTool(RAVLON_CLI_PATH, {"--adapter", "sim", "run", "-"}, {},
                                 blockWriteLine("0x5c MFR_SERIAL", 256));
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_NE(tooLong.err.find("at most 255 bytes, not 256"), std::string::npos) << tooLong.err;
}

// Each page its own block and its own coefficients.
const char* const kPagedBoard =
    "device 0xC0 pages 2 name paged\n"
    "  page 0\n"
    "  vout_mode direct\n"
    "  coefficients 0x8B 200 0 -1\n"
    "  block 0xDA \"zero\"\n"
    "  page 1\n"
    "  vout_mode direct\n"
    "  coefficients 0x8B 125 -3 2\n"
    "  block 0xDA \"one\"\n";

TEST(ToolBlocks, BlockReadsAndCallsOnAPageAndCoefficientsDecoded) {
    const std::string board =
        ::testing::TempDir() + "/paged_" + std::to_string(::getpid()) + ".board";
    std::ofstream(board) << kPagedBoard;
    struct Case {
        Args args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"block-read", "0x60", "0xDA", "--page", "1"}, "3 bytes\n00: 6f 6e 65"},
        {{"block-read", "0x60", "0xDA", "3", "--page", "1"}, "0x6f 0x6e 0x65\n"},
        {{"block-read", "0x60", "0xDA"}, "4 bytes\n00: 7a 65 72 6f"},
        {{"call", "0x60", "COEFFICIENTS", "0x8B", "0x01"},
         "0xc8 0x00 0x00 0x00 0xff  (m=200 b=0 R=-1)\n"},
        {{"call", "0x60", "COEFFICIENTS", "0x8B", "0x01", "--page", "1"},
         "0x7d 0x00 0xfd 0xff 0x02  (m=125 b=-3 R=2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        Args args = {"--board", board, "--quiet", "run", "-"};
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        // The page is put back: PAGE reads 0 after the command.
        const auto r = runTool(RAVLON_CLI_PATH, args, {}, line + "\nget 0x60 PAGE\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(r.out.substr(r.out.size() - 5), "0x00\n");
    }
}

}  // namespace

#else

TEST(ToolBlocks, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
