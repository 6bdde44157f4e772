// The bring-up commands of the tool end to end: the built binary runs as a
// child process on the simulated board (--adapter sim, or a board file), and
// its output and exit status are checked; the pure pieces behind them
// (OPERATION for an action, the decoders of scan) are tested directly.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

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

// Files go to a scratch folder shared through the test support, so a name used twice is the same
// file.
const std::string& scratch() { return ravlon_test::scratchDir(); }

std::string writeFile(const std::string& name, const std::string& text) {
    return ravlon_test::writeScratch(name, text);
}

// `ravlon --adapter sim --quiet <args>` with `input` on standard input.
Result ravlon(std::vector<std::string> args, const std::string& input = "") {
    // The fixed options go in front, where global options belong; a test's own --board then
    // follows them and still comes before the subcommand.
    args.insert(args.begin(), {"--adapter", "sim", "--quiet"});
    // Every call starts a new process with a freshly powered simulator. What one command changes
    // is gone by the next call, so tests that depend on it put their commands into one "run -"
    // script.
    return ravlon_test::runTool(RAVLON_CLI_PATH, args, {}, input);
}

// The volts of every "READ_VOUT <v> V" and "<v> V" (or mV) line, in order.
std::vector<double> voltsIn(const std::string& text) {
    std::vector<double> volts;
    // With multiline, ^ matches at the start of a line. A voltage counts only there or right after
    // "READ_VOUT ", so a set-point or a limit in brackets is not collected.
    const std::regex number("(?:^|READ_VOUT )(-?[0-9]+(?:\\.[0-9]+)?) (m?)V",
                            std::regex::multiline);
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        // The second group holds the optional m: "480 mV" becomes 0.48, while "1.250 V" leaves the
        // group empty and is divided by 1.
        volts.push_back(std::stod((*it)[1].str()) / ((*it)[2].length() ? 1000 : 1));
    }
    return volts;
}

// --- on, off, margin --------------------------------------------------------------------

TEST(CliMargin, MarginHighMovesReadVoutToVoutMarginHighAfterTheRamp) {
    // All steps share one session, as each starts from the state the one before left. The nominal
    // output is 48 V, with margins 4 % away: 49.92 V and 46.08 V.
    const Result r = ravlon({"run", "-"},
                            "margin high 0x5c\nget 0x5c READ_VOUT\nmargin low 0x5c\n"
                            "margin nominal 0x5c\nget 0x5c READ_VOUT\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0x5c: OPERATION 0xa8 (on, margin high, act on faults)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0x5c: OPERATION 0x98 (on, margin low, act on faults)\n"),
              std::string::npos)
        << r.out;
    // Nominal clears the margin bits and leaves the fault bits set by the margins before, which
    // gives 0x88 rather than the 0x80 the device started with.
    EXPECT_NE(r.out.find("0x5c: OPERATION 0x88 (on)\n"), std::string::npos) << r.out;
    // The margin commands wait for the ramp to end; this text would report a set-point missed in
    // that time.
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" V (set-point 49.920 V)\n"), std::string::npos) << r.out;
    const std::vector<double> volts = voltsIn(r.out);
    // After margin high, its get, margin low, nominal, and the last get.
    ASSERT_EQ(volts.size(), 5u) << r.out;
    // The tolerance allows for the lab regulator's noise and is still far smaller than the 1.92 V
    // between nominal and either margin.
    EXPECT_NEAR(volts[0], 49.92, 0.1);
    EXPECT_NEAR(volts[1], 49.92, 0.1);
    EXPECT_NEAR(volts[2], 46.08, 0.1);
    EXPECT_NEAR(volts[3], 48.0, 0.1);
    EXPECT_NEAR(volts[4], 48.0, 0.1);
}

TEST(CliMargin, OffAndOnFollowTheOutputWithItsStatus) {
    // The switching and the readings must be one session. The current line ends in A, so voltsIn
    // passes it over and four voltages remain: off, its get, on, its get.
    const Result r =
        ravlon({"run", "-"},
               "off 0x5c --page 1\nget 0x5c READ_VOUT --page 1\nget 0x5c READ_IOUT --page 1\n"
               "on 0x5c --page 1\nget 0x5c READ_VOUT --page 1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0x5c page 1: OPERATION 0x00 (off)\n"), std::string::npos) << r.out;
    // 0x0840 is bit 11, power not good, with bit 6, output off. Both follow from switching off and
    // are no fault.
    EXPECT_NE(r.out.find("STATUS_WORD 0x0840 POWER_GOOD# OFF\n"), std::string::npos) << r.out;
    // The newline in front ties the match to a whole line, so a longer number that ends in the
    // same digits does not pass.
    EXPECT_NE(r.out.find("\n0.00000 A\n"), std::string::npos) << r.out;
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
    // The pattern lets the measured voltage lie a little under or over 4.8 V, hence 4.7 or 4.8 at
    // its start. regex_match covers the whole output, so any extra text fails.
    const std::regex shape(
        "\\{\"address\":\"0x5c\",\"page\":2,\"operation\":\"0x98\",\"state\":\"on, margin "
        "low, act on faults\",\"vout\":4\\.[78][0-9]*,\"expected\":4\\.8[0-9]*,\"settled\":true,"
        "\"status_word\":\"0x0000\",\"status\":\"ok\"\\}\n");
    EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;
}

TEST(CliMargin, RefusalsWriteNothing) {
    // An empty err means that the message is not compared, as for the absent device at 0x33. 0x17
    // has bit 2 (CONTROL pin) set and bit 3 (OPERATION) clear, so writing OPERATION would not
    // switch the output. A wrong margin word is a usage error, the other two fail at the device.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        // The core regulator's output follows its CONTROL pin.
        {{"off", "0x58"},
         1,
         "ravlon: 0x58: ON_OFF_CONFIG 0x17: the CONTROL pin switches the output, OPERATION does "
         "not; nothing "
         "written\n"},
        {{"margin", "up", "0x5c"}, 2, "ravlon: margin level 'up': give high, low or nominal\n"},
        {{"on", "0x33"}, 1, ""},
    };
    for (const auto& c : cases) {
        std::string script;
        for (const auto& a : c.args) script += a + " ";
        const Result r = ravlon(c.args);
        EXPECT_EQ(r.status, c.status) << script << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << script;
        }
        EXPECT_EQ(r.out, "") << script;
    }
    const Result after = ravlon({"get", "0x58", "OPERATION"});
    EXPECT_EQ(after.out, "0x80\n") << after.err;
}

TEST(OutputControl, OperationForEachActionKeepsWhatTheActionDoesNotChange) {
    // On and Off touch bit 7 alone. Margins replace bits 5 and 4 (10 high, 01 low) and set the
    // fault bits 3 and 2 to 10 only when these were 00: 0x80 becomes 0xA8, while 0x94 keeps its 01
    // and becomes 0xA4. Nominal clears bits 5 and 4 and keeps the rest.
    const struct {
        OutputAction action;
        std::uint8_t current, expected;
    } cases[] = {
        {OutputAction::On, 0x00, 0x80},
        {OutputAction::On, 0x28, 0xA8},
        {OutputAction::Off, 0xA8, 0x28},
        {OutputAction::Off, 0x80, 0x00},
        {OutputAction::MarginHigh, 0x80, 0xA8},
        {OutputAction::MarginHigh, 0x94, 0xA4},  // ignore faults kept
        {OutputAction::MarginLow, 0x80, 0x98},
        {OutputAction::MarginLow, 0x00, 0x18},  // off stays off
        {OutputAction::Nominal, 0xA8, 0x88},
        {OutputAction::Nominal, 0x98, 0x88},
    };
    for (const auto& c : cases) {
        // The int casts are for the failure message: a std::uint8_t would be printed as a
        // character.
        EXPECT_EQ(operationFor(c.action, c.current), c.expected)
            << int(c.action) << " from " << int(c.current);
    }
    // Bit 4 clear means that the output follows input power, which no OPERATION value can change.
    // 0x14 sets bit 4 but not bit 3, so just the pin is left to switch.
    EXPECT_EQ(onOffObstacle(OutputAction::On, 0x00),
              "ON_OFF_CONFIG 0x00: the output is on whenever input power is present");
    EXPECT_EQ(onOffObstacle(OutputAction::Off, 0x14),
              "ON_OFF_CONFIG 0x14: the CONTROL pin switches the output, OPERATION does not");
    // 0x1A has bits 4 and 3 set, so OPERATION does switch the output; an empty text means no
    // obstacle.
    EXPECT_EQ(onOffObstacle(OutputAction::Off, 0x1A), "");
    EXPECT_EQ(onOffObstacle(OutputAction::MarginHigh, 0x00), "")
        << "margins do not switch the output";
    // With no ON_OFF_CONFIG value to judge by, nothing is held against the action.
    EXPECT_EQ(onOffObstacle(OutputAction::Off, std::nullopt), "");
}

// --- scan ----------------------------------------------------------------------------------

TEST(CliScan, NamesEachDeviceWithItsRevisionCapabilityAndPages) {
    const Result r = ravlon({"scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The block is matched as one text, so the order of its lines counts too. CAPABILITY 0xb0 is
    // bit 7 for PEC, 01 in bits 6 and 5 for 400 kHz, and bit 4 for SMBALERT#. VOUT_MODE 0x16 has
    // 10110 in its low five bits, which is -10 in two's complement.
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
    // A field the device does not offer keeps its line and shows '-', so every device has the same
    // layout.
    EXPECT_NE(
        r.out.find(
            "0x20\n  MFR_ID          KORVANE\n  MFR_MODEL       KV-PM1\n  MFR_REVISION    -\n"),
        std::string::npos)
        << r.out;
    // Devices in rising address order, each once.
    EXPECT_LT(r.out.find("0x20\n"), r.out.find("0x58\n"));
    EXPECT_LT(r.out.find("0x5a\n"), r.out.find("0x5c\n"));
    // The probes leave no flag behind, on any page (the core regulator lacks MFR_DATE).
    const Result after =
        ravlon({"run", "-"}, "scan 0x58\nstatus 0x58 --page 0\nstatus 0x58 --page 1\n");
    // Everything from the first STATUS_WORD to the end is compared, which covers both pages. If
    // the word were missing, substr would throw and the test would fail.
    EXPECT_EQ(after.out.substr(after.out.find("STATUS_WORD")),
              "STATUS_WORD  0x0000  -\nSTATUS_WORD  0x0000  -\n");
}

TEST(CliScan, JsonOfAOnePageDevice) {
    const std::string board =
        writeFile("one.board",
                  "device 0x60\n  byte 0x78 0x00 ro\n  byte 0x19 0x48 ro\n  byte 0x98 0x42 ro\n"
                  "  block 0x9A \"BARE\"\n  vout_mode -9\n  linear16 0x8B 1.0 ro\n");
    const Result r = ravlon({"--json", "--board", board, "scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "{\"devices\":[{\"address\":\"0x30\",\"mfr_id\":null,\"mfr_model\":\"BARE\",\"mfr_"
        "revision\":null,"
        "\"mfr_serial\":null,\"mfr_date\":null,\"pmbus_revision\":{\"raw\":\"0x42\",\"part1\":\"1."
        "4\","
        "\"part2\":\"1.2\"},\"capability\":{\"raw\":\"0x48\",\"pec\":false,\"max_bus_khz\":1000,"
        "\"smbalert\":false,\"numeric_format\":\"IEEE half\"},\"pages\":[{\"page\":0,\"vout_mode\":"
        "\"0x17\",\"vout_format\":\"linear, exponent -9\"}]}]}\n");
    // A board file of comments alone is valid and gives an empty bus; scan reports that as a
    // failure, status 1, not as an empty list.
    const Result none = ravlon({"--board", writeFile("empty.board", "# nothing\n"), "scan"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "ravlon: scan: no device answers on the bus\n");
}

// --- config ---------------------------------------------------------------------------------

std::string readFile(const std::string& path) { return ravlon_test::fileText(path); }

TEST(CliConfig, SavedChangedVerifiedAppliedAndVerifiedAgain) {
    const std::string file = scratch() + "/lab.toml";
    // --all-pages is what brings pages 1 to 3 into the file; the 103 values are the total over all
    // four.
    const Result saved = ravlon({"config", "save", "0x5c", "--all-pages", file});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "saved 103 values of 0x5c (4 pages) to " + file + "\n");
    std::string text = readFile(file);
    // Volts are written with their unit where the format can be converted. Page 3 uses VID, so its
    // VOUT_COMMAND stays the raw word 0x0097. Registers made of bits, such as OPERATION, are raw
    // as well.
    for (const char* line :
         {"[0x5c.page_0]\nOPERATION = 0x80\nON_OFF_CONFIG = 0x1a\nWRITE_PROTECT = 0x00\n"
          "VOUT_COMMAND = \"48.000 V\"\nVOUT_MAX = \"52.000 V\"\n",
          "TON_RISE = \"10.000 ms\"\n", "[0x5c.page_3]\n", "VOUT_COMMAND = 0x0097\n",
          "[0x5c.page_1]\nOPERATION = 0x80\nON_OFF_CONFIG = 0x1a\nWRITE_PROTECT = 0x00\n"
          "VOUT_COMMAND = \"12.000 V\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("VOUT_MODE"), std::string::npos)
        << "VOUT_MODE says how to read the volts, it is not set";
    // A hand-made change with its comment.
    text.replace(text.find("VOUT_COMMAND = \"48.000 V\""), 25,
                 "VOUT_COMMAND = \"47.500 V\"  # trimmed at the bench");
    // The stream is a temporary and is closed at the end of the statement, so the tool reads the
    // complete file in the next step.
    std::ofstream(file) << text;

    // The simulator is new in this call and holds 48 V again, so the edited value is the one
    // difference. Finding a difference gives status 1, which lets a script branch on it.
    const Result differs = ravlon({"config", "verify", file});
    EXPECT_EQ(differs.status, 1);
    EXPECT_EQ(differs.out,
              "ADDR  PAGE  COMMAND       FILE      DEVICE\n"
              "0x5c     0  VOUT_COMMAND  47.500 V  48.000 V\n"
              "1 of 103 values differ from " +
                  file + "\n");
    const Result json = ravlon({"--json", "config", "diff", file});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              "{\"equal\":false,\"checked\":103,\"differences\":[{\"address\":\"0x5c\",\"page\":0,"
              "\"command\":\"VOUT_COMMAND\",\"file\":\"47.500 V\",\"device\":\"48.000 V\"}]}\n");

    // The four commands need one session, because the applied values live in the simulator of that
    // process. Verify and diff then agree with the file and return 0; otherwise the run would stop
    // with status 1.
    const Result applied =
        ravlon({"run", "-"}, "config apply " + file + "\nconfig verify " + file + "\nconfig diff " +
                                 file + "\nget 0x5c READ_VOUT\n");
    ASSERT_EQ(applied.status, 0) << applied.err;
    // At exponent -10 a volt is 1024 steps: 47.5 * 1024 is 48640, or 0xbe00.
    EXPECT_NE(applied.out.find("0x5c page 0 VOUT_COMMAND 47.500 V (0xbe00) ok\n"),
              std::string::npos)
        << applied.out;
    EXPECT_NE(applied.out.find("applied 103 values of " + file + "\nverified: 103 values of " +
                               file + " match\n"),
              std::string::npos)
        << applied.out;
    // The safe order: VOUT_MAX before the limits, the limits before the set-point, OPERATION last.
    const auto at = [&](const std::string& what) {
        // The blank after the name keeps a command from matching a longer one that starts the
        // same. A command that was not reported gives npos, which is greater than any real
        // position.
        return applied.out.find("0x5c page 0 " + what + " ");
    };
    EXPECT_LT(at("VOUT_MAX"), at("VOUT_OV_FAULT_LIMIT"));
    EXPECT_LT(at("VOUT_OV_FAULT_LIMIT"), at("VOUT_COMMAND"));
    EXPECT_LT(at("VOUT_MARGIN_LOW"), at("OPERATION"));
    // The last voltage comes from READ_VOUT at the end of the script. The report lines of the
    // apply begin with the address, so voltsIn does not take their volts.
    EXPECT_NEAR(voltsIn(applied.out).back(), 47.5, 0.1);

    // Saving over the file keeps its comment and changes the value.
    ASSERT_EQ(ravlon({"config", "save", "0x5c", file}).status, 0);
    // This save runs on a new simulator, so the value goes back to 48.000 V while the remark
    // written by hand stays behind it.
    EXPECT_NE(readFile(file).find("VOUT_COMMAND = \"48.000 V\"  # trimmed at the bench\n"),
              std::string::npos);
    EXPECT_NE(readFile(file).find("[0x5c.page_3]\n"), std::string::npos) << "the other pages stay";
}

// A board whose VOUT_COMMAND cannot be written: the apply stops there and
// names the two values written before it; OPERATION, due last, is not written.
TEST(CliConfig, APartialApplyFailingOnTheThirdValueReportsTheTwoWritten) {
    // 0x24 is VOUT_MAX, 0x40 the over-voltage fault limit and 0x21 VOUT_COMMAND, the one marked
    // ro. STATUS_CML (0x7E) is on the board because the reason for the refusal is read from it.
    const std::string board = writeFile("ro.board",
                                        "device 0x60\n  byte 0x78 0x00 ro\n  byte 0x7E 0x00 ro\n"
                                        "  byte 0x01 0x00\n  vout_mode -9\n  linear16 0x24 1.5\n"
                                        "  linear16 0x40 1.4\n  linear16 0x21 1.0 ro\n");
    // The file lists OPERATION and the set-point first on purpose: the report below shows the
    // order of writing to be the tool's, not the file's.
    const std::string file = writeFile("ro.toml",
                                       "[0x30.page_0]\nOPERATION = 0x80\nVOUT_COMMAND = \"1.1 V\"\n"
                                       "VOUT_OV_FAULT_LIMIT = \"1.35 V\"\nVOUT_MAX = \"1.45 V\"\n");
    const Result r = ravlon({"--board", board, "run", "-"}, "config apply " + file + "\n");
    EXPECT_EQ(r.status, 1);
    // Values are rounded to steps of 1/512 V: 1.45 V is 742.4 steps, written as 742 or 0x02e6, and
    // 1.35 V becomes 691 or 0x02b3. Each success is printed as it happens, so it stays visible
    // after the failure.
    EXPECT_EQ(r.out,
              "0x30 page 0 VOUT_MAX 1.450 V (0x02e6) ok\n0x30 page 0 VOUT_OV_FAULT_LIMIT 1.350 V "
              "(0x02b3) ok\n");
    EXPECT_EQ(r.err,
              "ravlon: -:1: config apply stopped at 0x30 page 0 VOUT_COMMAND: write of 1.100 V "
              "(0x0233) failed: the "
              "device at 0x30 refused the command (STATUS_CML 0x80: INVALID_COMMAND); written "
              "before it: 0x30 page "
              "0 VOUT_MAX, 0x30 page 0 VOUT_OV_FAULT_LIMIT\n");
}

// Every VOUT value of a file is held to the one set-point rule, none of them
// forced: a fault limit above VOUT_MAX goes in, a set-point above it and a
// limit whose nearest step misses it by more than 1 % stop the apply.
TEST(CliConfig, EveryValueFollowsTheSetPointRuleAndVoutMaxHoldsTheSetPointsAlone) {
    // An exponent of 1 makes a step of 2 V, coarse enough for whole volts to fall between steps.
    // VOUT_MAX is 60 V.
    const std::string board = writeFile("coarse.board",
                                        "device 0x60\n  byte 0x01 0x00\n  vout_mode 1\n"
                                        "  linear16 0x24 60\n  linear16 0x21 48\n"
                                        "  linear16 0x40 56\n");
    // 64 V is 32 steps (0x0020) and passes as a limit although it exceeds VOUT_MAX. 47 V is 23.5
    // steps; the nearest is 48 V, off by 1 / 47 or 2.1 %. 62 V is an exact step, so what stops it
    // is VOUT_MAX and not the rounding.
    const struct {
        const char* entries;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"VOUT_OV_FAULT_LIMIT = \"64 V\"\nVOUT_COMMAND = \"50 V\"\n", 0,
         "0x30 page 0 VOUT_OV_FAULT_LIMIT 64.000 V (0x0020) ok\n"
         "0x30 page 0 VOUT_COMMAND 50.000 V (0x0019) ok\napplied 2 values of FILE\n",
         ""},
        {"VOUT_OV_FAULT_LIMIT = \"47 V\"\n", 1, "",
         "ravlon: -:1: config apply stopped at 0x30 page 0 VOUT_OV_FAULT_LIMIT: 47 V is not a "
         "step of this VOUT_MODE (2 V): the nearest, 48 V, misses it by 2.1 %; written before "
         "it: none\n"},
        {"VOUT_OV_FAULT_LIMIT = \"64 V\"\nVOUT_COMMAND = \"62 V\"\n", 1,
         "0x30 page 0 VOUT_OV_FAULT_LIMIT 64.000 V (0x0020) ok\n",
         "ravlon: -:1: config apply stopped at 0x30 page 0 VOUT_COMMAND: 62 V is above VOUT_MAX "
         "(60 V); written before it: 0x30 page 0 VOUT_OV_FAULT_LIMIT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        const std::string file =
            writeFile("coarse.toml", std::string("[0x30.page_0]\n") + c.entries);
        const Result r = ravlon({"--board", board, "run", "-"}, "config apply " + file + "\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        // The path is known only at run time, so the table writes FILE in its place. The path
        // serves as a replacement format here, in which a '$' would have a special meaning.
        EXPECT_EQ(r.out, std::regex_replace(c.out, std::regex("FILE"), file));
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CliConfig, WriteProtectIsLiftedForTheWritesAndPutBack) {
    const std::string file =
        writeFile("set.toml", "# only the set-point\n[0x5c.page_0]\nVOUT_COMMAND = \"47.000 V\"\n");
    // The protection is set in the same session, or the apply would meet an unprotected device.
    // The read at the end shows 0x80 once more.
    const Result r = ravlon({"run", "-"}, "set 0x5c WRITE_PROTECT 0x80\nconfig apply " + file +
                                              "\nget 0x5c WRITE_PROTECT\nget 0x5c VOUT_COMMAND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The two WRITE_PROTECT writes are reported but not counted: the file holds one value, and
    // "applied 1 values" refers to that. 47 * 1024 is 48128, or 0xbc00.
    EXPECT_EQ(r.out,
              "0x5c page 0 WRITE_PROTECT 0x00\n0x5c page 0 VOUT_COMMAND 47.000 V (0xbc00) ok\n"
              "0x5c page 0 WRITE_PROTECT 0x80\napplied 1 values of " +
                  file + "\n0x80\n47.000 V\n");
    // The device itself refuses the write while protected.
    const Result refused =
        ravlon({"run", "-"}, "set 0x5c WRITE_PROTECT 0x80\nset 0x5c VOUT_COMMAND 47\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("STATUS_CML 0x80: INVALID_COMMAND"), std::string::npos)
        << refused.err;
    // The dry run shows the word it would send; the read after it in the same session still gives
    // 48 V.
    const Result dry =
        ravlon({"run", "-"}, "config apply --dry-run " + file + "\nget 0x5c VOUT_COMMAND\n");
    EXPECT_EQ(dry.out, "would write 0x5c page 0 VOUT_COMMAND 47.000 V (0xbc00)\n48.000 V\n");
}

TEST(CliConfig, FilesThatDoNotFitAreUsageErrorsWithTheirLine) {
    // The number after the colon is the line in the file, and the blank line in the second case
    // checks that it is counted. Errors in a table's name belong to the header's line. For the
    // unclosed bracket only the position is compared, not the wording.
    const struct {
        const char* text;
        const char* err;
    } cases[] = {
        {"[0x5c.page_0]\nVOUT_COMAND = \"1 V\"\n",
         ":2: unknown command 'VOUT_COMAND' (did you mean VOUT_COMMAND?)"},
        {"[0x5c.page_0]\n\nVOUT_COMMAND = \"1 A\"\n", ":3: VOUT_COMMAND is in V, not A"},
        {"[0x5c.page_0]\nOPERATION = \"on\"\n", ":2: OPERATION takes a raw value (0x80)"},
        {"[0x5c.page_0]\nOPERATION = 0x180\n", ":2: value of OPERATION out of range"},
        {"[0x5c.zero]\nOPERATION = 0x80\n", ":1: a table per page: [0x5c.page_0], not 'zero'"},
        {"[lab.page_0]\nOPERATION = 0x80\n",
         ":1: a table per 7-bit device address: [0x5c.page_0], not 'lab'"},
        {"[0x5c.page_0]\nMFR_MODEL = \"x\"\n", ":2: MFR_MODEL is not a byte or word command"},
        {"[0x5c.page_0\n", ":1: "},
    };
    for (const auto& c : cases) {
        const std::string file = writeFile("bad.toml", c.text);
        const Result r = ravlon({"config", "verify", file});
        EXPECT_EQ(r.status, 2) << c.text;
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with the expected text and leaves its end open.
        EXPECT_EQ(r.err.rfind("ravlon: configuration " + file + std::string(c.err), 0), 0u)
            << r.err;
    }
}

// --- store -------------------------------------------------------------------------------------

// A power stage that keeps its user store in a file, busy for 30 ms after a store.
std::string stageBoard(const std::string& nvm) {
    // Commands 0x15 and 0x16 are STORE_USER_ALL and RESTORE_USER_ALL, which the store test sends.
    // Three registers are writable: OPERATION 0x01, VOUT_COMMAND 0x21 and VOUT_MAX 0x24. The path
    // is put into the line as it is.
    return "device 0x60 name stage\n  byte 0x01 0x80\n  send 0x03\n  send 0x15\n  send 0x16\n"
           "  byte 0x78 0x00 ro\n  word 0x79 0x0000 ro\n  byte 0x7E 0x00 ro\n  vout_mode -9\n"
           "  linear16 0x21 1.0\n  linear16 0x24 1.5\n  linear16 0x8B 1.0 ro\n"
           "  power_stage nvm " +
           nvm + " store_busy 30\n";
}

TEST(CliStore, StoredAndRestoredAcrossASimulatorRestartWithTheNvmFile) {
    const std::string nvm = scratch() + "/stage.nvm";
    const std::string board = writeFile("stage.board", stageBoard(nvm));
    // Changing and storing happen in one session, since a set-point that is not stored ends with
    // the process. --verify restores from the store and compares; the three values it counts are
    // as many as the board has writable registers.
    const Result stored =
        ravlon({"--board", board, "run", "-"}, "set 0x30 VOUT_COMMAND 1.25\nstore 0x30 --verify\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out,
              "0x30: STORE_USER_ALL done\n"
              "0x30: verified: 3 values read back the same after RESTORE_USER_ALL\n");
    // 1.25 V is 640 steps of 1/512 V, or 0x0280. The file holds the low byte first and in hex
    // without leading zeros, hence "80 2" after command 21.
    EXPECT_NE(ravlon_test::fileText(nvm).find("0 21 80 2\n"), std::string::npos)
        << "VOUT_COMMAND 0x0280";
    // A new simulator powers up from the store; a value set and not stored is gone after a restart.
    EXPECT_EQ(
        ravlon({"--board", board, "run", "-"}, "get 0x30 VOUT_COMMAND\nset 0x30 VOUT_COMMAND 1.4\n")
            .out,
        "1.250 V\n");
    // The 1.4 V of the run before was never stored, so a third simulator starts at 1.25 V, and
    // READ_VOUT follows the restored set-point.
    EXPECT_EQ(ravlon({"--board", board, "get", "0x30", "READ_VOUT"}).out, "1.250 V\n");
    // Without --verify the JSON says null rather than false: the store was not checked, which is
    // different from a check that failed.
    const Result json = ravlon({"--json", "--board", board, "store", "0x30"});
    EXPECT_EQ(json.out,
              "{\"address\":\"0x30\",\"stored\":true,\"verified\":null,\"differences\":[]}\n");
    // The default board's lab regulator keeps its store for the run only.
    EXPECT_EQ(ravlon({"run", "-"}, "store 0x5c --verify\n").status, 0);
    // This regulator does not take the command, so the store fails at the device with status 1.
    const Result none = ravlon({"store", "0x58"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("STORE_USER_ALL at 0x58 failed"), std::string::npos) << none.err;
}

// --- alerts ----------------------------------------------------------------------------------

// 299 C with an over-temperature response that shuts down: the output goes
// off, OFF is set, SMBALERT# is pulled, and alerts names the device.
const std::string kHotBoard =
    "device 0x60 name hot\n  byte 0x01 0x80\n  send 0x03\n  byte 0x78 0x00 ro\n  word 0x79 0x0000 "
    "ro\n"
    "  byte 0x7D 0x00 ro\n  byte 0x7E 0x00 ro\n  byte 0x50 0x80\n  linear11 0x4F 110\n  vout_mode "
    "-9\n"
    "  linear16 0x21 1.0\n  linear16 0x8B 1.0 ro\n  linear11 0x8D 299 ro\n  power_stage\n"
    "device 0x64 name quiet\n  byte 0x78 0x00 ro\n  byte 0x7E 0x00 ro\n  send 0x03\n";

TEST(CliAlerts, AnOverTemperatureShutdownIsNamedAndCleared) {
    const std::string board = writeFile("hot.board", kHotBoard);
    // The first alerts finds nothing because no reading has been taken yet; the shutdown shows
    // once the session has read the device, with 0.000 V at the output. 0x0844 is power not good
    // (0x0800), OFF (0x0040) and TEMPERATURE (0x0004).
    const Result r = ravlon({"--board", board, "run", "-"},
                            "alerts\nget 0x30 READ_TEMPERATURE_1\nget 0x30 READ_VOUT\nstatus 0x30\n"
                            "get 0x32 0x99 --raw\n");
    EXPECT_EQ(r.status, 1) << "the last line reads a command the quiet device lacks";
    EXPECT_EQ(r.out,
              "no device pulls SMBALERT#\n299.0 C\n0.000 V\n"
              "STATUS_WORD           0x0844  POWER_GOOD#, OFF, TEMPERATURE\n"
              "  STATUS_TEMPERATURE  0x80  OT_FAULT (fault)\n");
    // -k is needed because the read at 0x32 fails by design, and alerts has to run after it. That
    // failure sets the second device's flag, so two devices are there to be named.
    const Result named =
        ravlon({"--board", board, "run", "-k", "-"},
               "get 0x30 READ_VOUT\nget 0x32 0x99 --raw\nalerts --clear\nalerts\n");
    // The quiet device has no STATUS_WORD, so its STATUS_BYTE is shown: 0x02 is the communication
    // bit, explained by STATUS_CML. After --clear the second alerts finds none, with no new
    // reading in between.
    EXPECT_EQ(named.out,
              "0.000 V\n"
              "0x30  STATUS_WORD 0x0844  FAULT POWER_GOOD# OFF OT_FAULT  (cleared)\n"
              "0x32  STATUS_BYTE 0x0002  FAULT INVALID_COMMAND  (cleared)\n"
              "no device pulls SMBALERT#\n");
    const Result json =
        ravlon({"--json", "--board", board, "run", "-"}, "get 0x30 READ_VOUT\nalerts\n");
    // The get before it prints JSON as well, so the comparison starts at the alerts object.
    EXPECT_EQ(json.out.substr(json.out.find("{\"alerts\"")),
              "{\"alerts\":[{\"address\":\"0x30\",\"status_word\":\"0x0844\",\"status\":\"FAULT "
              "POWER_GOOD# OFF "
              "OT_FAULT\"}],\"cleared\":false}\n");
}

TEST(CliAlerts, WatchLogsEachAlertAsAJsonLineWithItsTime) {
    const std::string board = writeFile("hot.board", kHotBoard);
    const std::string log = scratch() + "/alerts.jsonl";
    // The reading in front raises the alert before the watch begins, so even its first round has
    // something to log.
    const Result r =
        ravlon({"--board", board, "run", "-"},
               "get 0x30 READ_VOUT\nalerts --watch 0.01 --count 3 --log " + log + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // regex_match takes the whole file, so three rounds must leave exactly one line: an alert that
    // stays is not logged again. The 12 characters after the T are hours, minutes, seconds and
    // milliseconds, as in 12:34:56.789.
    const std::regex line(
        "\\{\"time\":\"20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z\",\"address\":\"0x30\","
        "\"status_word\":\"0x0844\",\"status\":\"FAULT POWER_GOOD# OFF "
        "OT_FAULT\",\"cleared\":false\\}\n");
    EXPECT_TRUE(std::regex_match(ravlon_test::fileText(log), line)) << ravlon_test::fileText(log);
    EXPECT_EQ(ravlon({"alerts", "--log", log}).status, 2) << "--log goes with --watch";
}

// --- rails -------------------------------------------------------------------------------------

TEST(CliRails, ReadingsBesideTheirLimitsWithStateAndResponsesInWords) {
    // 0x41, 0x45, 0x47, 0x50 and 0x5A are the fault responses. In 0xB8 bits 7 and 6 are 10 (shut
    // down), the next three 111 (retry for ever) and the last three the delay 0. 0x7A is 01 111
    // 010, continue for delay 2 first, and 0x90 has 010, retry 2.
    const std::string board = writeFile(
        "rail.board",
        "device 0x60\n  byte 0x78 0x00 ro\n  word 0x79 0x0000 ro\n  byte 0x7E 0x00 ro\n  send "
        "0x03\n"
        "  byte 0x01 0x80\n  byte 0x02 0x1E\n  byte 0x41 0xB8\n  byte 0x45 0x7A\n  byte 0x50 0x90\n"
        "  byte 0x47 0xC0\n  byte 0x5A 0x00\n  vout_mode -9\n  linear16 0x8B 1.2 ro\n  linear16 "
        "0x40 1.4\n"
        "  linear16 0x44 1.0\n  linear11 0x8D 40 ro\n  linear11 0x4F 100\n");
    const Result r = ravlon({"--board", board, "rails"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The limits are shown on the line of their reading, and a limit the board lacks is left out.
    // 0x1e has bits 3 and 2 set, so both OPERATION and the pin switch; bit 1 makes the pin active
    // high, and bit 0 clear selects TOFF_DELAY.
    EXPECT_EQ(r.out,
              "0x30 page 0\n"
              "  OPERATION      0x80 on\n"
              "  ON_OFF_CONFIG  0x1e OPERATION switches and CONTROL pin (active high) switches, "
              "off with TOFF_DELAY\n"
              "  VOUT           1.199 V (UV fault 1.000 V, OV fault 1.400 V)\n"
              "  TEMP1          40.00 C (OT fault 100.0 C)\n"
              "  VOUT_OV        0xb8 shut down, retry for ever, delay 0\n"
              "  VOUT_UV        0x7a continue for delay 2, then shut down, retry for ever\n"
              "  IOUT_OC        0xc0 off while it lasts\n"
              "  OT             0x90 shut down, retry 2, delay 0\n"
              "  VIN_UV         0x00 ignore\n"
              "  STATUS         ok\n");
    // JSON gives the values unrounded. In steps of 1/512 V, 1.2 V is stored as 614, which is
    // 1.19921875, and the 1.4 V limit as 717, which is 1.400390625.
    const Result json = ravlon({"--json", "--board", board, "rails", "0x30", "--page", "0"});
    EXPECT_NE(json.out.find("\"readings\":{\"VOUT\":{\"value\":1.19921875,\"unit\":\"V\","
                            "\"limits\":{\"UV fault\":1,"
                            "\"OV fault\":1.400390625}}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"OT\":\"shut down, retry 2, delay 0\""), std::string::npos)
        << json.out;
    // The lab regulator: every limit of page 0, the status ok after the probes.
    const Result lab = ravlon({"rails", "0x5c", "--page", "0"});
    // The match starts after the number, because the measured voltage has noise while the limits
    // are fixed. They lie 5 % and 10 % on either side of 48 V.
    EXPECT_NE(
        lab.out.find(
            " V (UV fault 43.200 V, UV warn 45.600 V, OV warn 50.400 V, OV fault 52.800 V)\n"),
        std::string::npos)
        << lab.out;
    EXPECT_NE(lab.out.find("  STATUS         ok\n"), std::string::npos) << lab.out;
}

TEST(DeviceIdentity, RevisionAndCapabilityInWords) {
    // The high half of the byte is Part I, the low half Part II, each counted up from 1.0: 0x04
    // gives 1.0 and 1.4. Codes without a known revision, such as 5 and 9, are shown as numbers
    // rather than turned into a version.
    EXPECT_EQ(pmbusRevisionText(0x33), "Part I 1.3, Part II 1.3");
    EXPECT_EQ(pmbusRevisionText(0x04), "Part I 1.0, Part II 1.4");
    EXPECT_EQ(pmbusRevisionText(0x59), "Part I code 5, Part II code 9");
    EXPECT_EQ(capabilityText(0x00), "no PEC, 100 kHz, LINEAR11/LINEAR16/DIRECT");
    // 0xDC is 1101 1100: PEC, 10 for 1 MHz, SMBALERT#, then bit 3 for IEEE half and bit 2 for
    // AVSBus.
    EXPECT_EQ(capabilityText(0xDC), "PEC, 1 MHz, SMBALERT#, IEEE half, AVSBus");
    // Bit 7 marks the relative form and must be taken off before the rest is read: 0x97 leaves
    // 0x17, linear with 10111 or -9.
    EXPECT_EQ(voutModeText(0x97), "linear, exponent -9, relative");
}

}  // namespace

#endif  // RAVLON_CLI_PATH
