// The bring-up commands of the tool end to end: the built binary runs as a
// child process on the simulated board (--adapter sim, or a board file), and
// its output and exit status are checked; the pure pieces behind them
// (OPERATION for an action, the decoders of scan) are tested directly.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "DeviceIdentity.h"
#include "OutputControl.h"
#include "support/ToolRun.h"

namespace {

using namespace Korvane::Ravlon::cli;

using Result = ravlon_test::ToolResult;

// The static is filled once, by the lambda on the first call, so every later call returns the same
// folder. mkdtemp replaces the X characters in place, which is why the pattern is a mutable string
// passed through data(); the returned std::string copies the name before pattern goes out of
// scope.
const std::string& scratch() {
    static const std::string dir = [] {
        std::string pattern = ::testing::TempDir() + "ravlon_bringup_XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return dir;
}

// The ofstream is a temporary, so it is flushed and closed at the end of its statement, before the
// path goes to a child process that will open it. A second call with the same name truncates the
// earlier file.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// `ravlon --adapter sim --quiet <args>` with `input` on standard input.
Result ravlon(std::vector<std::string> args, const std::string& input = "") {
    // The fixed options go in front, so they stand before the subcommand and before any option a
    // test adds, such as --json or --board. Those three words also silence the simulator's notice,
    // which lets a test compare standard error exactly.
    args.insert(args.begin(), {"--adapter", "sim", "--quiet"});
    return ravlon_test::runTool(RAVLON_CLI_PATH, args, {}, input);
}

// The volts of every "READ_VOUT <v> V" and "<v> V" line, in order.
std::vector<double> voltsIn(const std::string& text) {
    std::vector<double> volts;
    // With multiline, ^ matches at each line start, so a bare "12.000 V" counts. The " V" keeps
    // currents out, and a value after other words, such as "(set-point 49.920 V)", has neither of
    // the two allowed prefixes and is skipped.
    const std::regex number("(?:^|READ_VOUT )(-?[0-9]+\\.[0-9]+) V", std::regex::multiline);
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        volts.push_back(std::stod((*it)[1].str()));
    }
    return volts;
}

// --- on, off, margin --------------------------------------------------------------------

TEST(CliMargin, MarginHighMovesReadVoutToVoutMarginHighAfterTheRamp) {
    // All five commands go through one `run -` session because the margin state lives in the
    // simulated board; a separate process for each command would start from a fresh one.
    const Result r = ravlon({"run", "-"}, "margin high 0x5c\nget 0x5c READ_VOUT\nmargin low 0x5c\n"
                                          "margin nominal 0x5c\nget 0x5c READ_VOUT\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0x5c: OPERATION 0xa8 (on, margin high, act on faults)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x5c: OPERATION 0x98 (on, margin low, act on faults)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x5c: OPERATION 0x88 (on)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" V (set-point 49.920 V)\n"), std::string::npos) << r.out;
    const std::vector<double> volts = voltsIn(r.out);
    // After margin high, its get, margin low, nominal, and the last get.
    ASSERT_EQ(volts.size(), 5u) << r.out;
    // Three margin commands each report one READ_VOUT and the two gets add one each, which makes
    // five values. The levels are 4 % either side of 48 V: 48 x 1.04 = 49.92 and 48 x 0.96 =
    // 46.08.
    EXPECT_NEAR(volts[0], 49.92, 0.1);
    EXPECT_NEAR(volts[1], 49.92, 0.1);
    EXPECT_NEAR(volts[2], 46.08, 0.1);
    EXPECT_NEAR(volts[3], 48.0, 0.1);
    EXPECT_NEAR(volts[4], 48.0, 0.1);
}

TEST(CliMargin, OffAndOnFollowTheOutputWithItsStatus) {
    const Result r = ravlon({"run", "-"}, "off 0x5c --page 1\nget 0x5c READ_VOUT --page 1\nget 0x5c READ_IOUT --page 1\n"
                                          "on 0x5c --page 1\nget 0x5c READ_VOUT --page 1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0x5c page 1: OPERATION 0x00 (off)\n"), std::string::npos) << r.out;
    // 0x0840 is bit 11 (0x0800, POWER_GOOD#) plus bit 6 (0x0040, OFF): a switched-off output
    // reports both, and neither is a fault.
    EXPECT_NE(r.out.find("STATUS_WORD 0x0840 POWER_GOOD# OFF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n0.000 A\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x5c page 1: OPERATION 0x80 (on)\n"), std::string::npos) << r.out;
    const std::vector<double> volts = voltsIn(r.out);
    ASSERT_EQ(volts.size(), 4u) << r.out;
    EXPECT_NEAR(volts[0], 0.0, 0.02);
    EXPECT_NEAR(volts[1], 0.0, 0.02);
    EXPECT_NEAR(volts[2], 12.0, 0.05);
    EXPECT_NEAR(volts[3], 12.0, 0.05);
}

TEST(CliMargin, JsonTellsTheStateAndWhetherTheSetPointWasReached) {
    const Result r = ravlon({"--json", "margin", "low", "0x5c", "--page", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole line is matched, so a field added, dropped or reordered fails here. Page 2 is the
    // 5 V rail, whose low margin is 5 x 0.96 = 4.8 V; vout may start with 4.7 or 4.8 because the
    // reading has noise.
    const std::regex shape("\\{\"address\":\"0x5c\",\"page\":2,\"operation\":\"0x98\",\"state\":\"on, margin "
                           "low, act on faults\",\"vout\":4\\.[78][0-9]*,\"expected\":4\\.8[0-9]*,\"settled\":true,"
                           "\"status_word\":\"0x0000\",\"status\":\"ok\"\\}\n");
    EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;
}

TEST(CliMargin, RefusalsWriteNothing) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        // The core regulator's output follows its CONTROL pin.
        {{"off", "0x58"}, 1,
         "ravlon: 0x58: ON_OFF_CONFIG 0x17: the CONTROL pin switches the output, OPERATION does not; nothing "
         "written\n"},
        {{"margin", "up", "0x5c"}, 2, "ravlon: margin level 'up': give high, low or nominal\n"},
        {{"on", "0x33"}, 1, ""},
    };
    for (const auto& c : cases) {
        std::string script;
        for (const auto& a : c.args) script += a + " ";
        const Result r = ravlon(c.args);
        EXPECT_EQ(r.status, c.status) << script << r.err;
        // An empty err in the table means that the text is not compared; status and the empty
        // standard output are still checked for that case.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << script;
        }
        EXPECT_EQ(r.out, "") << script;
    }
    const Result after = ravlon({"get", "0x58", "OPERATION"});
    EXPECT_EQ(after.out, "0x80\n") << after.err;
}

TEST(OutputControl, OperationForEachActionKeepsWhatTheActionDoesNotChange) {
    // Bit 7 switches the output, bits 5:4 hold the margin and bits 3:2 the fault response. From
    // 0x94 (on, margin low, ignore faults) margin high replaces 0x10 by 0x20 and keeps 0x04,
    // giving 0xA4; from 0x80, with no response set, it adds 0x08 and gives 0xA8. Off clears bit 7
    // alone, so 0xA8 becomes 0x28.
    const struct {
        OutputAction action;
        std::uint8_t current, expected;
    } cases[] = {
        {OutputAction::On, 0x00, 0x80},         {OutputAction::On, 0x28, 0xA8},
        {OutputAction::Off, 0xA8, 0x28},        {OutputAction::Off, 0x80, 0x00},
        {OutputAction::MarginHigh, 0x80, 0xA8}, {OutputAction::MarginHigh, 0x94, 0xA4},  // ignore faults kept
        {OutputAction::MarginLow, 0x80, 0x98},  {OutputAction::MarginLow, 0x00, 0x18},   // off stays off
        {OutputAction::Nominal, 0xA8, 0x88},    {OutputAction::Nominal, 0x98, 0x88},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(operationFor(c.action, c.current), c.expected) << int(c.action) << " from " << int(c.current);
    }
    // An empty text means nothing stands in the way. With bit 4 clear (0x00) the output just
    // follows input power; 0x14 has bit 4 but not bit 3, so OPERATION is not obeyed, while 0x1A
    // has both. A register that could not be read (nullopt) is no obstacle either.
    EXPECT_EQ(onOffObstacle(OutputAction::On, 0x00), "ON_OFF_CONFIG 0x00: the output is on whenever input power is present");
    EXPECT_EQ(onOffObstacle(OutputAction::Off, 0x14), "ON_OFF_CONFIG 0x14: the CONTROL pin switches the output, OPERATION does not");
    EXPECT_EQ(onOffObstacle(OutputAction::Off, 0x1A), "");
    EXPECT_EQ(onOffObstacle(OutputAction::MarginHigh, 0x00), "") << "margins do not switch the output";
    EXPECT_EQ(onOffObstacle(OutputAction::Off, std::nullopt), "");
}

// --- scan ----------------------------------------------------------------------------------

TEST(CliScan, NamesEachDeviceWithItsRevisionCapabilityAndPages) {
    const Result r = ravlon({"scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string lab =
        "0x5c\n"
        "  MFR_ID          Korvane Power Systems, Laboratory Instruments Division\n"
        "  MFR_MODEL       KV-4L48 quad-rail laboratory regulator with digital telemetry\n"
        "  MFR_REVISION    C3\n"
        "  MFR_SERIAL      SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL\n"
        "  MFR_DATE        261201\n"
        "  PMBUS_REVISION  0x33 Part I 1.3, Part II 1.3\n"
        "  CAPABILITY      0xb0 PEC, 400 kHz, SMBALERT#, LINEAR11/LINEAR16/DIRECT\n"
        "  PAGES           4\n"
        "  page 0          VOUT_MODE 0x16 linear, exponent -10\n"
        "  page 1          VOUT_MODE 0x40 direct\n"
        "  page 2          VOUT_MODE 0x60 IEEE half\n"
        "  page 3          VOUT_MODE 0x21 VID, code type 1\n";
    EXPECT_NE(r.out.find(lab), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x20\n  MFR_ID          KORVANE\n  MFR_MODEL       KV-PM1\n  MFR_REVISION    -\n"),
              std::string::npos)
        << r.out;
    // Devices in rising address order, each once.
    EXPECT_LT(r.out.find("0x20\n"), r.out.find("0x58\n"));
    EXPECT_LT(r.out.find("0x5a\n"), r.out.find("0x5c\n"));
    // The probes leave no flag behind.
    EXPECT_EQ(ravlon({"run", "-"}, "scan 0x5c\nstatus 0x5c\n").out.substr(lab.size()),
              "STATUS_WORD  0x0000  -\n") ;
}

TEST(CliScan, JsonOfAOnePageDevice) {
    // Board files take 8-bit addresses, so 0x60 is reported as 0x30. CAPABILITY 0x48 has bits 6:5
    // = 10 (1 MHz) and bit 3 (IEEE half) but no PEC bit; revision 0x42 splits into nibbles 4 and
    // 2. Registers the board leaves out must appear as null, not vanish, and a device without PAGE
    // still lists page 0.
    const std::string board = writeFile("one.board", "device 0x60\n  byte 0x78 0x00 ro\n  byte 0x19 0x48 ro\n  byte 0x98 0x42 ro\n"
                                                     "  block 0x9A \"BARE\"\n  vout_mode -9\n  linear16 0x8B 1.0 ro\n");
    const Result r = ravlon({"--json", "--board", board, "scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"devices\":[{\"address\":\"0x30\",\"mfr_id\":null,\"mfr_model\":\"BARE\",\"mfr_revision\":null,"
              "\"mfr_serial\":null,\"mfr_date\":null,\"pmbus_revision\":{\"raw\":\"0x42\",\"part1\":\"1.4\","
              "\"part2\":\"1.2\"},\"capability\":{\"raw\":\"0x48\",\"pec\":false,\"max_bus_khz\":1000,"
              "\"smbalert\":false,\"numeric_format\":\"IEEE half\"},\"pages\":[{\"page\":0,\"vout_mode\":"
              "\"0x17\",\"vout_format\":\"linear, exponent -9\"}]}]}\n");
    const Result none = ravlon({"--board", writeFile("empty.board", "# nothing\n"), "scan"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "ravlon: scan: no device answers on the bus\n");
}

TEST(DeviceIdentity, RevisionAndCapabilityInWords) {
    EXPECT_EQ(pmbusRevisionText(0x33), "Part I 1.3, Part II 1.3");
    EXPECT_EQ(pmbusRevisionText(0x04), "Part I 1.0, Part II 1.4");
    EXPECT_EQ(pmbusRevisionText(0x59), "Part I code 5, Part II code 9");
    EXPECT_EQ(capabilityText(0x00), "no PEC, 100 kHz, LINEAR11/LINEAR16/DIRECT");
    EXPECT_EQ(capabilityText(0xDC), "PEC, 1 MHz, SMBALERT#, IEEE half, AVSBus");
    EXPECT_EQ(voutModeText(0x97), "linear, exponent -9, relative");
}

}  // namespace

#endif  // RAVLON_CLI_PATH
