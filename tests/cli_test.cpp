// The command-line tool end to end: the built binary runs as a child process
// against the simulated default board (or a board file), and its standard
// output, standard error and exit status are checked. A few of the tool's
// pieces (JSON strings, the frame trace of real adapters) are tested directly.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "ForwardingUsbIo.h"
#include "FrameTrace.h"
#include "Host.h"
#include "Errors.h"
#include "SessionScript.h"
#include "PageSelection.h"
#include "Telemetry.h"
#include "JsonWriter.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/ChildProcess.h"

namespace {

using namespace Korvane::Ravlon;

// What one run of the tool left behind. The status starts at -1 so that a result nobody filled in
// cannot pass for a successful exit 0; out stays empty when the caller sent standard output to a
// path of its own.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The file's text, with "\n" line ends whatever the platform wrote.
std::string readAll(const std::string& path) {
    // The file is opened in binary so that withNewlines sees the raw line ends. A file that cannot
    // be opened yields an empty text rather than an error, so a missing output shows up as a
    // failed comparison in the calling test.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Korvane::Ravlon::testing::withNewlines(text.str());
}

// A scratch directory of the test's own (each test runs in its own process).
const std::string& scratch() {
    // The folder is made on the first call and reused for the rest of the process, so board files,
    // scripts, the child's three streams and its cache all lie together.
    static const std::string dir = Korvane::Ravlon::testing::makeScratchFolder("ravlon_cli_");
    return dir;
}

// The temporary stream closes at the end of its statement, so the text is complete on disk before
// a child opens the path. Writing the same name again replaces the content, which ravlon relies on
// for its "stdin" file.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The environment of the child: ours without RAVLON_ settings, plus `extra`;
// the simulator (RAVLON_ADAPTER=sim) unless `extra` names an adapter.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    // Settings of the person running the tests must not reach the child: a RAVLON_ variable in the
    // shell could pick another adapter, and an inherited cache folder could hold what an earlier
    // telemetry learned. rfind(prefix, 0) == 0 tests for a prefix without searching the rest of
    // the string.
    std::vector<std::string> env;
    for (std::string& e : Korvane::Ravlon::testing::currentEnvironment()) {
        if (e.rfind("RAVLON_", 0) != 0 && e.rfind("XDG_CACHE_HOME=", 0) != 0 && e.rfind("LOCALAPPDATA=", 0) != 0) {
            env.push_back(std::move(e));
        }
    }
    // What telemetry learns is kept in a cache folder of the test's own.
    const bool ownCache = std::any_of(extra.begin(), extra.end(),
                                      [](const std::string& e) { return e.rfind("XDG_CACHE_HOME=", 0) == 0; });
    // The folder is the same for every run within one test process, so a later run can use what an
    // earlier one cached, while other tests and the user's own cache stay apart. A test that
    // passes XDG_CACHE_HOME itself gets neither default.
    if (!ownCache) env.push_back("XDG_CACHE_HOME=" + scratch() + "/cache");
#ifdef _WIN32
    // Windows' cache folder comes first (LOCALAPPDATA).
    if (!ownCache) env.push_back("LOCALAPPDATA=" + scratch() + "/cache");
#endif
    env.insert(env.end(), extra.begin(), extra.end());
    // The simulator is the default, so a test has to name a real adapter on purpose. Naming it by
    // the --adapter option also works, as the confirmation tests do, with the simulator still set
    // in the environment.
    const bool named = std::any_of(extra.begin(), extra.end(),
                                   [](const std::string& e) { return e.rfind("RAVLON_ADAPTER=", 0) == 0; });
    if (!named) env.emplace_back("RAVLON_ADAPTER=sim");
    return env;
}

// Standard error without the line that says the simulator serves (its own
// tests check it), so the checks here see the command's messages alone.
std::string withoutSimulatorNotice(std::string err) {
    // Many tests compare standard error with an exact text or with "", which the notice would
    // break. One occurrence is removed; when there is none, as in a run that fails before the
    // simulator opens, the text passes through unchanged.
    const std::string notice = std::string("ravlon: ") + Korvane::Ravlon::cli::kSimulatorNotice + "\n";
    if (const auto at = err.find(notice); at != std::string::npos) err.erase(at, notice.size());
    return err;
}

// Runs `ravlon <args>` with `input` on standard input; standard output goes
// to `outPath` when one is given (and is then not read back).
Result ravlon(std::vector<std::string> args, const std::string& input = "",
              const std::vector<std::string>& extraEnv = {}, const std::string& outPath = "") {
    // All three standard streams are files, so the tool sees input that is not a terminal and
    // reaches its end after `input`. The names are the same for each call; that works because the
    // output is read into the Result before the next call overwrites the files.
    const std::string in = writeFile("stdin", input);
    const std::string out = outPath.empty() ? scratch() + "/stdout" : outPath;
    const std::string err = scratch() + "/stderr";
    Result r;
    r.status = Korvane::Ravlon::testing::runChild(RAVLON_CLI_PATH, args, childEnvironment(extraEnv),
                                                  {in, out, err});
    if (outPath.empty()) r.out = readAll(out);
    r.err = withoutSimulatorNotice(readAll(err));
    return r;
}

// The rows stand in the order the addresses are given in the tests (0x58, 0x5a, 0x20), not in
// address order. READ_VOUT is scaled by the VOUT_MODE of its own page: 0x17 is exponent -9, so
// 0x0266 = 614 gives 614 / 512 = 1.199 V. A register that a device lacks shows as "-", and so does
// the status of 0x20, which has none.
const std::string kTelemetryTable =
    "ADDR  PAGE  VOUT_MODE  VIN(V)  IIN(A)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  PIN(W)  STATUS\n"
    "0x58     0       0x17  12.000       -    1.199   15.250      45.5    18.31       -  ok\n"
    "0x58     1       0x14  12.000       -    3.301    4.500      41.0    14.84       -  ok\n"
    "0x5a     0       0x16  12.094       -    1.100    8.000      39.5     8.80       -  ok\n"
    "0x5a     1       0x15  12.094       -    1.800    2.250      38.0     4.05       -  ok\n"
    "0x20     0       0x18  12.047   3.199   12.000        -      36.0        -   38.50  -\n";

// A board whose rails use each VOUT_MODE mode, and a device with faults.
const std::string kVoutBoard =
    "device 0x80 name rail48\n"
    "  vout_mode -10\n"
    "  linear16 0x21 48.0\n"
    "  linear16 0x24 52.0\n"
    "  linear16 0x8B 48.0 ro\n"
    "device 0x82 name direct\n"
    "  byte 0x20 0x40\n"
    "  word 0x21 12000\n"
    "  word 0x8B 1234 ro\n"
    "device 0x84 name half\n"
    "  byte 0x20 0x60\n"
    "  word 0x21 0x4A00\n"
    "  word 0x8B 0x3E66 ro\n"
    "device 0x86 name vid\n"
    "  byte 0x20 0x21\n"
    "  word 0x21 0x0097\n"
    "device 0x88 name trim\n"
    "  vout_mode -9\n"
    "  word 0x22 0xFF00\n";

// The device at 8-bit 0xB0 (0x58) has an over-voltage fault (0x7A = 0x80) and an over-temperature
// warning (0x7D = 0x40), while STATUS_CML reads 0. The word is given as 0x8844, but the tests read
// 0x8864: bit 5, VOUT_OV_FAULT, joins it because the detail register has that fault set.
const std::string kFaultBoard =
    "device 0xB0 pages 1 name faulty\n"
    "  byte 0x78 0x44 ro\n"
    "  word 0x79 0x8844 ro\n"
    "  byte 0x7A 0x80 ro\n"
    "  byte 0x7D 0x40 ro\n"
    "  byte 0x7E 0x00 ro\n"
    "  vout_mode -9\n"
    "  linear16 0x8B 1.4 ro\n"
    "  linear11 0x8D 95.0 ro\n";

// One command line and the exact text it must produce. expectOutputs compares out with standard
// output; the test of failed transactions reuses the type and compares it with standard error.
struct Case {
    std::vector<std::string> args;
    std::string out;
};

// Each command exits 0 with exactly that output and nothing on standard error.
void expectOutputs(const std::vector<Case>& cases, const std::vector<std::string>& prefix = {}) {
    // The prefix holds options shared by a whole table, such as --board and its path, and goes in
    // front of each case's own words. Every case is a new process on a fresh board, so a set in
    // one case cannot change what the next one reads. The checks do not stop the loop, so one run
    // lists all the cases that differ.
    for (const Case& c : cases) {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = ravlon(args);
        const std::string what = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

// The message is a fragment, so a table can pin the telling part of an error without repeating the
// text around it.
struct ErrorCase {
    std::vector<std::string> args;
    std::string message;  // a part of the one line
};

// Each command exits `status` with one error line holding the message and no output.
void expectErrors(const std::vector<ErrorCase>& cases, int status,
                  const std::vector<std::string>& prefix = {}) {
    // Beyond the status, this pins the form of an error: it begins with "ravlon: ", holds exactly
    // one line end and leaves standard output empty. Counting the line ends is what catches a
    // message that echoes a raw line break from an argument.
    for (const ErrorCase& c : cases) {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = ravlon(args);
        const std::string what = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, status) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err.rfind("ravlon: ", 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    }
}

// --- Golden outputs on the default board -----------------------------------

TEST(CliDetect, GridOfTheDefaultBoardInBothAddressForms) {
    // The 7-bit grid starts at 0x03 and ends at 0x77; the reserved addresses outside stay blank
    // instead of showing "--", so a reader can tell "not probed" from "no answer". 7-bit is the
    // default form, which is why --7bit must give the same text.
    const Result seven = ravlon({"detect"});
    EXPECT_EQ(seven.status, 0);
    EXPECT_EQ(seven.err, "");
    EXPECT_EQ(seven.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:          -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "20: 20 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "50: -- -- -- -- -- -- -- -- 58 -- 5a -- 5c -- -- --\n"
              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "70: -- -- -- -- -- -- -- --\n");
    EXPECT_EQ(ravlon({"detect", "--7bit"}).out, seven.out);

    // In 8-bit form each address is doubled, so 0x58 appears as b0 and 0x20 as 40. Odd columns
    // stay blank because bit 0 is the read bit, and the grid runs from 06 to ee, which leaves row
    // f0 empty.
    const Result eight = ravlon({"--8bit", "detect"});
    EXPECT_EQ(eight.status, 0);
    EXPECT_EQ(eight.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:                   --    --    --    --    --\n"
              "10: --    --    --    --    --    --    --    --\n"
              "20: --    --    --    --    --    --    --    --\n"
              "30: --    --    --    --    --    --    --    --\n"
              "40: 40    --    --    --    --    --    --    --\n"
              "50: --    --    --    --    --    --    --    --\n"
              "60: --    --    --    --    --    --    --    --\n"
              "70: --    --    --    --    --    --    --    --\n"
              "80: --    --    --    --    --    --    --    --\n"
              "90: --    --    --    --    --    --    --    --\n"
              "a0: --    --    --    --    --    --    --    --\n"
              "b0: b0    --    b4    --    b8    --    --    --\n"
              "c0: --    --    --    --    --    --    --    --\n"
              "d0: --    --    --    --    --    --    --    --\n"
              "e0: --    --    --    --    --    --    --    --\n"
              "f0:\n");

    EXPECT_EQ(ravlon({"--json", "detect"}).out,
              "{\"form\":\"7-bit\",\"addresses\":[\"0x20\",\"0x58\",\"0x5a\",\"0x5c\"]}\n");
    EXPECT_EQ(ravlon({"--8bit", "--json", "detect"}).out,
              "{\"form\":\"8-bit\",\"addresses\":[\"0x40\",\"0xb0\",\"0xb4\",\"0xb8\"]}\n");
}

TEST(CliTelemetry, TableOfTheDefaultBoard) {
    // Upper-case hex digits are accepted in an address and printed in lower case, as 0x5A shows.
    // The --adapter option given here names the same simulator that the environment already
    // selects.
    const Result r = ravlon({"--adapter", "sim", "telemetry", "0x58", "0x5A", "0x20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kTelemetryTable);
    EXPECT_EQ(ravlon({"--8bit", "telemetry", "0xB0"}).out.substr(0, 4), "ADDR");
}

TEST(CliTelemetry, WithoutAddressesEveryDeviceThatAnswers) {
    const Result all = ravlon({"telemetry"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    // The rows of kTelemetryTable, in rising address order, then the four
    // pages of the lab regulator at 0x5c (one page per VOUT_MODE mode): READ_VOUT
    // in volts by each mode's rule, VID raw; the status clear, the probe's
    // STATUS_CML flags cleared.
    const std::size_t header = kTelemetryTable.find('\n') + 1;
    // The constant lists 0x20 last, but a bus scan reports it first. The expected text is
    // therefore cut into three parts, heading, rows of 0x58 and 0x5a, row of 0x20, and joined
    // again with the last two swapped.
    const std::size_t monitor = kTelemetryTable.find("0x20");
    const std::string known = kTelemetryTable.substr(0, header) + kTelemetryTable.substr(monitor) +
                              kTelemetryTable.substr(header, monitor - header);
    // This has to stop the test when it fails: the next statement takes the text from known.size()
    // on, and substr throws when the output is shorter than that.
    ASSERT_EQ(all.out.substr(0, known.size()), known);
    std::istringstream lab(all.out.substr(known.size()));
    // VIN, IIN, VOUT (the readings have noise and drift).
    const std::regex row("^0x5c +([0-3]) +(0x[0-9a-f]{2}) +[0-9.]+ +- +(\\S+) .* ok$");
    const struct {
        const char* mode;
        double volts;  // 0: shown raw
    } expected[] = {{"0x16", 48.0}, {"0x40", 12.0}, {"0x60", 5.0}, {"0x21", 0}};
    // The counter is raised in the loop header, so inside the loop it is the page expected on the
    // line and afterwards the number of lines read. The final check for 4 catches missing rows,
    // while the bound inside the loop protects the index into expected.
    int page = 0;
    for (std::string line; std::getline(lab, line); ++page) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        ASSERT_LT(page, 4);
        EXPECT_EQ(m[1].str(), std::to_string(page));
        EXPECT_EQ(m[2].str(), expected[page].mode);
        if (expected[page].volts == 0) EXPECT_EQ(m[3].str(), "0x0097");
        else EXPECT_NEAR(std::stod(m[3].str()), expected[page].volts, 0.05) << line;
    }
    EXPECT_EQ(page, 4);

    const Result none = ravlon({"--board", writeFile("empty.board", "# no device\n"), "telemetry"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "ravlon: telemetry: no device answers on the bus\n");
}

TEST(CliTelemetry, JsonOfOneDevice) {
    const Result r = ravlon({"--json", "telemetry", "0x20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"devices\":[{\"address\":\"0x20\",\"page\":0,\"vout_mode\":\"0x18\",\"readings\":{"
              "\"READ_VIN\":{\"raw\":\"0xd303\",\"value\":12.046875,\"unit\":\"V\"},"
              "\"READ_IIN\":{\"raw\":\"0xc333\",\"value\":3.19921875,\"unit\":\"A\"},"
              "\"READ_VOUT\":{\"raw\":\"0x0c00\",\"value\":12,\"unit\":\"V\"},"
              "\"READ_TEMPERATURE_1\":{\"raw\":\"0xe240\",\"value\":36,\"unit\":\"C\"},"
              "\"READ_PIN\":{\"raw\":\"0xe268\",\"value\":38.5,\"unit\":\"W\"}},\"status\":null}]}\n");
}

// A READ_VOUT word the table cannot decode (direct mode without COEFFICIENTS,
// VID mode without a code table) shows as the raw word, never as a number;
// the LINEAR11 reading beside it still decodes.
TEST(CliTelemetry, WordsItCannotDecodeShowRaw) {
    // The word 1234 is 0x04d2, which must not appear as 1234 V or 1.234 V, because nothing here
    // tells the scale. The LINEAR11 word 0xe2d8 still decodes by itself: exponent -4 and mantissa
    // 728 give 728 / 16 = 45.5.
    const std::string board = writeFile("raw.board",
                                        "device 0x82 name direct\n"
                                        "  byte 0x20 0x40\n"
                                        "  word 0x8B 1234 ro\n"
                                        "  linear11 0x8D 45.5 ro\n"
                                        "device 0x86 name vid\n"
                                        "  byte 0x20 0x21\n"
                                        "  word 0x8B 0x0097 ro\n");
    // CSV has a fixed heading with every column, so files from different devices line up and a
    // reading that is missing is an empty cell. The table is narrower: it leaves out IIN here,
    // which no device has, but keeps VIN although both its cells are "-".
    const std::string csvHeading =
        "address,page,vout_mode,VIN(V),IIN(A),VCAP(V),VOUT(V),IOUT(A),TEMP1(C),TEMP2(C),TEMP3(C),FAN1(RPM),"
        "FAN2(RPM),FAN3(RPM),FAN4(RPM),DUTY(%),FREQ(kHz),POUT(W),PIN(W),status\n";
    // The same two devices are shown in all three formats. A word that cannot be scaled is printed
    // raw in the table and in CSV; JSON keeps it in "raw" and sets "value" to null, so a program
    // can tell it from a real 0.
    expectOutputs(
        {
            {{"telemetry", "0x41", "0x43"},
             "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)\n"
             "0x41     0       0x40       -   0x04d2        -      45.5        -\n"
             "0x43     0       0x21       -   0x0097        -         -        -\n"},
            {{"telemetry", "0x41", "0x43", "--format", "csv"},
             csvHeading + "0x41,0,0x40,,,,0x04d2,,45.5,,,,,,,,,,,\n0x43,0,0x21,,,,0x0097,,,,,,,,,,,,,\n"},
            {{"telemetry", "0x41", "0x43", "--format", "json"},
             "{\"devices\":[{\"address\":\"0x41\",\"page\":0,\"vout_mode\":\"0x40\",\"readings\":{"
             "\"READ_VOUT\":{\"raw\":\"0x04d2\",\"value\":null,\"unit\":\"V\"},"
             "\"READ_TEMPERATURE_1\":{\"raw\":\"0xe2d8\",\"value\":45.5,\"unit\":\"C\"}},\"status\":null},"
             "{\"address\":\"0x43\",\"page\":0,\"vout_mode\":\"0x21\",\"readings\":{"
             "\"READ_VOUT\":{\"raw\":\"0x0097\",\"value\":null,\"unit\":\"V\"}},\"status\":null}]}\n"},
        },
        {"--board", board});
}

// The STATUS column names the most specific flags and marks the worst of them.
// The device reported faults before, so the STATUS_CML flag of the probe for
// the READ_ commands it lacks is left for the user to see, not cleared.
TEST(CliTelemetry, StatusColumnMarksFaultsAndWarnings) {
    // Bit 1 of STATUS_WORD, the summary of STATUS_CML, turns the 0x8864 of the status tests into
    // the 0x8866 checked below: asking for READ_ commands the device lacks raised INVALID_COMMAND.
    // A device that was clear before the probe has this flag cleared again; this one was not.
    const std::string board = writeFile("fault.board", kFaultBoard);
    const Result r = ravlon({"--board", board, "telemetry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  STATUS\n"
              "0x58     0       0x17       -    1.400        -      95.0        -  "
              "FAULT VOUT_OV_FAULT POWER_GOOD# OFF OT_WARNING INVALID_COMMAND\n");
    const Result json = ravlon({"--board", board, "--json", "telemetry"});
    EXPECT_NE(json.out.find("\"status\":{\"STATUS_WORD\":\"0x8866\",\"flags\":["
                            "{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"},"
                            "{\"name\":\"POWER_GOOD#\",\"severity\":\"info\"},"
                            "{\"name\":\"OFF\",\"severity\":\"info\"},"
                            "{\"name\":\"OT_WARNING\",\"severity\":\"warning\"},"
                            "{\"name\":\"INVALID_COMMAND\",\"severity\":\"fault\"}]}"),
              std::string::npos)
        << json.out;
}

// Each refresh after the first costs a handful of frames instead of one
// exchange per transaction, shows the same table, and every device's PAGE is
// put back at the end.
TEST(CliTelemetry, WatchRefreshesInBundleModeAndPutsPagesBack) {
    // The interval of 1 ms keeps the test short, and --count 3 ends the watch by itself. With
    // --trace the tool writes a frame count after each step to standard error, so the cost of the
    // steps can be read apart from the tables on standard output.
    const Result r = ravlon({"--trace", "telemetry", "0x58", "0x5A", "0x20", "--watch", "0.001",
                             "--count", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every refresh stamped with its time.
    const std::regex stamp("refresh [123] at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\n");
    // The time stamps differ on every run, so each stamped heading is reduced to the word
    // "refresh" before the comparison. All three tables must then be identical, which also shows
    // that the bundled refreshes decode the same values as the first, unbundled one.
    EXPECT_EQ(std::regex_replace(r.out, stamp, "refresh\n"),
              "refresh\n" + kTelemetryTable + "\nrefresh\n" + kTelemetryTable + "\nrefresh\n" +
                  kTelemetryTable + "\n");

    std::vector<int> frames;
    const std::regex count("^-- (\\d+) frames?$");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, count)) frames.push_back(std::stoi(m[1]));
    }
    // Discovery, two refreshes, putting PAGE back.
    ASSERT_EQ(frames.size(), 4u) << r.err;
    // A refresh reads 5 VOUT_MODE bytes, 25 words and 16 status registers and
    // writes PAGE twice: 48 transactions where 31 pairs fit a frame.
    EXPECT_LE(frames[1], 8);
    EXPECT_LE(frames[2], 8);
    EXPECT_GT(frames[0], 48);
    // The tail begins at the last refresh, so a PAGE write seen in it belongs to the end of the
    // run. In "S B0 W A 00 A 00 A P" the first 00 is the PAGE command and the second the page the
    // device was on before.
    const std::string tail = r.err.substr(r.err.rfind("-- " + std::to_string(frames[2])));
    EXPECT_NE(tail.find("S B0 W A 00 A 00 A P"), std::string::npos) << tail;
    EXPECT_NE(tail.find("S B4 W A 00 A 00 A P"), std::string::npos) << tail;
}

// Two threads of one process each move a device's PAGE and read after it:
// telemetry refreshing pages 0 and 1, and another server object reading page 1
// and putting PAGE back. Each sees its own page's READ_VOUT, never the other's.
TEST(CliTelemetry, PageWritesAndTheReadsAfterThemAreNotInterleavedByAnotherThread) {
    using namespace Korvane::Ravlon::cli;
    // Both servers sit on one simulated adapter, so they share the devices and their PAGE
    // registers although each is an object of its own. That is the situation where one could move
    // PAGE between the other's select and read.
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    Ravlon other(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_EQ(other.OpenPort(), Successful);
    Telemetry telemetry(server, {0xB0}, std::nullopt);
    // Unbundled, each PAGE write and each read is a transaction of its own, so there is a gap
    // between them into which the other thread could step. Bundled refreshes would pack them into
    // frames and make the test far less telling.
    telemetry.setBundled(false);
    std::vector<std::string> errors;
    const std::vector<Sample> first = telemetry.discover(errors);
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(first.size(), 2u);
    // Sample::raw is indexed by position in kReadings, so the column of READ_VOUT is looked up by
    // its command code instead of being written as a fixed number that a new reading would shift.
    const auto vout = static_cast<std::size_t>(
        std::find_if(kReadings.begin(), kReadings.end(), [](const auto& r) { return r.command == 0x8B; }) -
        kReadings.begin());
    // Both words are dereferenced below, in the thread as well, so the test must stop here if one
    // is absent. The next check is just as necessary: if the two pages read the same word, a
    // mix-up of pages would go unnoticed.
    ASSERT_TRUE(first[0].raw[vout] && first[1].raw[vout]);
    ASSERT_NE(*first[0].raw[vout], *first[1].raw[vout]);

    // The thread reports through atomics and leaves the checks to the main thread, which reads the
    // count after join. One flag ends the loop, the counter collects wrong words, failed reads and
    // exceptions.
    std::atomic<bool> stop{false};
    std::atomic<int> otherWrong{0};
    std::thread mover([&] {
        while (!stop) {
            try {
                // onPage selects page 1, runs the lambda and puts PAGE back. The read inside gives
                // no page of its own, so it returns page 1's word just as long as no refresh moves
                // PAGE between the select and the read.
                onPage(other, 0xB0, 1, [&] {
                    std::uint32_t value = 0;
                    if (other.get_Data(ReadWriteWord, 0x8B, 0xB0, value) != Successful ||
                        value != *first[1].raw[vout]) {
                        ++otherWrong;
                    }
                });
            } catch (const std::exception&) {
                // An exception that left the thread's function would end the whole process, so it
                // is counted as a wrong result instead.
                ++otherWrong;
            }
        }
    });
    int wrong = 0;
    for (int i = 0; i < 300; ++i) {
        for (const Sample& s : telemetry.refresh()) {
            // There is one device with pages 0 and 1, discovered in that order, so the page number
            // is also the index into first. A sample without a page is counted as wrong before the
            // index is used.
            if (!s.page || s.raw[vout] != first[*s.page].raw[vout]) ++wrong;
        }
    }
    stop = true;
    mover.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(otherWrong.load(), 0);
}

TEST(CliTelemetry, OnePageAndADeviceThatIsNotThere) {
    // A device that does not answer costs the run its exit status, not the other device's row: the
    // table is still printed and the error goes to standard error. The failure names PAGE because
    // --page makes that register the first thing read.
    const Result r = ravlon({"telemetry", "0x58", "0x59", "--page", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  STATUS\n"
              "0x58     1       0x14  12.000    3.301    4.500      41.0    14.84  ok\n");
    EXPECT_EQ(r.err, "ravlon: telemetry: read of PAGE at 0x59 failed (Failed)\n");
}

TEST(CliPages, TheLibraryScanLinesAsTheyStand) {
    // The plain text is the library's own, with 8-bit addresses in upper-case hex (SA=B0); the
    // JSON form is the tool's and gives the same four devices as 7-bit addresses.
    const Result r = ravlon({"pages"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Checking starting pages\nSA=40 Page=00\nSA=B0 Page=00\nSA=B4 Page=00\nSA=B8 Page=00\n");
    EXPECT_EQ(ravlon({"--json", "pages"}).out,
              "{\"pages\":[{\"address\":\"0x20\",\"page\":0},{\"address\":\"0x58\",\"page\":0},"
              "{\"address\":\"0x5a\",\"page\":0},{\"address\":\"0x5c\",\"page\":0}]}\n");
}

// --- Register, block and adapter operations ------------------------------------

TEST(CliOperations, OutputOfEachOperation) {
    // Each row runs on a fresh board. 1.25 V on page 0, exponent -9, is 1.25 x 512 = 640 = 0x0280.
    // As LINEAR11 the word 0x0266 has exponent 0 and mantissa 614, hence 614.000 V. Encoding 3.3
    // gives 0xc34d: exponent -8 and mantissa 845, and 845 / 256 = 3.30078125, the nearest value
    // the format holds. The simulated process call answers with its bytes in reverse order.
    expectOutputs({
        // Written, then read back over the bus: the device took the value.
        {{"set", "0x58", "VOUT_COMMAND", "1.25", "--page", "1", "--readback"}, "1.250 V\n"},
        {{"set", "0x58", "vout_command", "1.25", "-r"}, "1.250 V\n"},
        {{"set", "0x58", "0x21", "0x0280", "ppw", "--page", "1", "--raw", "-r"}, "0x0280\n"},
        {{"set", "0x58", "OPERATION", "0x40", "--readback", "--delay", "1"}, "0x40\n"},
        {{"set", "0x58", "CLEAR_FAULTS"}, ""},
        {{"set", "0x58", "0x03", "send"}, ""},
        {{"--json", "set", "0x58", "VOUT_COMMAND", "1.25", "--readback"},
         "{\"address\":\"0x58\",\"command\":\"0x21\",\"name\":\"VOUT_COMMAND\",\"kind\":\"ReadWriteWord\","
         "\"page\":null,\"raw\":\"0x0280\",\"value\":1.25,\"unit\":\"V\",\"readback\":\"0x0280\"}\n"},
        {{"get", "0x58", "READ_VOUT", "--page", "1"}, "3.301 V\n"},
        {{"get", "0x58", "0x8B", "--page", "1", "--raw"}, "0x34d1\n"},
        {{"get", "0x58", "0x8B", "word", "--linear11"}, "614.000 V\n"},  // the word as LINEAR11
        {{"get", "0x58", "READ_TEMPERATURE_1"}, "45.5 C\n"},
        {{"get", "0x58", "READ_POUT"}, "18.31 W\n"},
        {{"get", "0x58", "STATUS_WORD"}, "0x0000\n"},
        {{"get", "0x58", "0x8C", "ppw", "--page", "1"}, "4.500 A\n"},
        {{"get", "0x58", "0x10", "READWRITEEXTENDED"}, "0x1234\n"},
        {{"get", "0x58", "0x1234", "d16"}, "0xcafe\n"},
        {{"get", "0x20", "0", "receive"}, "0x00\n"},
        {{"--pec", "on", "get", "0x58", "PMBUS_REVISION"}, "0x33\n"},
        {{"--pec", "on", "get", "0x58", "0x98", "bp"}, "0x33\n"},
        {{"--8bit", "get", "0xB0", "READ_VOUT"}, "1.199 V\n"},
        {{"--json", "get", "0x58", "READ_VOUT"},
         "{\"address\":\"0x58\",\"command\":\"0x8b\",\"name\":\"READ_VOUT\",\"kind\":\"ReadWriteWord\","
         "\"page\":null,\"raw\":\"0x0266\",\"value\":1.19921875,\"unit\":\"V\",\"vout_mode\":\"0x17\"}\n"},
        {{"block-read", "0x58", "0x99", "7"}, "0x4b 0x4f 0x52 0x56 0x41 0x4e 0x45\n"},
        {{"--pec", "on", "block-read", "0x58", "MFR_REVISION", "2"}, "0x41 0x32\n"},
        {{"block-write", "0x58", "0x9E", "0x53", "0x4E"}, ""},
        {{"call", "0x58", "0xE0", "1", "2", "3"}, "0x03 0x02 0x01\n"},
        {{"alert-mask", "0x58", "0x7A"}, "0x00\n"},
        {{"alert-mask", "0x58", "0x7A", "0x10"}, ""},
        {{"linear11", "3.3"}, "0xc34d (3.30078125)\n"},
        {{"linear11", "--", "-1"}, "0xb400 (-1)\n"},
        {{"linear11", "--decode", "010"}, "10\n"},  // decimal, not octal
        // What a device in that VOUT_MODE reads: an unsigned mantissa, or the mode's own rule.
        {{"linear16", "1.2", "--exponent", "-9"}, "0x0266 (1.19921875)\n"},
        {{"linear16", "48", "--vout-mode", "0x16"}, "0xc000 (48)\n"},
        {{"linear16", "--decode", "0xA000", "--vout-mode", "0x14"}, "10\n"},
        {{"linear16", "-0.5", "--exponent", "-9", "--signed"}, "0xff00 (-0.5)\n"},
        {{"linear16", "5", "--vout-mode", "0x60"}, "0x4500 (5)\n"},
        {{"linear16", "12", "--vout-mode", "0x40", "--coefficients", "125,0,1"}, "0x3a98 (12)\n"},
        {{"linear16", "--decode", "0x97", "--vout-mode", "0x21", "--vid-table", "5mV"}, "1\n"},
        {{"parallel"}, "0x0000\n"},
        {{"info"}, "library   5.0.4.8215\nadapter   simulated HID adapter\nfirmware  1 (at least 1 needed)\n"},
        {{"--json", "info"},
         "{\"library\":\"5.0.4.8215\",\"adapter\":\"sim\",\"hid\":true,\"firmware\":1,"
         "\"minimum_firmware\":1}\n"},
    });
}

// Every VOUT value in the device's VOUT_MODE: the unsigned linear mantissa, the
// signed offsets, direct with coefficients, IEEE half, VID with a named table.
TEST(CliVout, EveryModeOfVoutModeReadsAndWrites) {
    // 48 V at exponent -10 is 48 x 1024 = 0xC000, which would turn negative if bit 15 were taken
    // as a sign; VOUT_TRIM is signed, so 0xFF00 at exponent -9 is -256 / 512 = -0.5 V. Direct mode
    // with 1,0,3 divides 1234 by 1000. VID 0x97 = 151 in the 5 mV table is 0.25 + 150 x 0.005 =
    // 1.0 V.
    const std::string board = writeFile("vout.board", kVoutBoard);
    expectOutputs(
        {
            {{"get", "0x40", "READ_VOUT"}, "48.000 V\n"},  // bit 15 is not a sign
            {{"set", "0x40", "VOUT_COMMAND", "50", "-r"}, "50.000 V\n"},
            {{"set", "0x40", "VOUT_COMMAND", "60", "--force", "-r"}, "60.000 V\n"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "1,0,3"}, "1.234 V\n"},
            {{"set", "0x41", "VOUT_COMMAND", "1.5", "--coefficients", "1,0,3", "-r"}, "1.500 V\n"},
            {{"get", "0x42", "READ_VOUT"}, "1.600 V\n"},
            {{"set", "0x42", "VOUT_COMMAND", "0.75", "-r"}, "0.750 V\n"},
            {{"get", "0x43", "VOUT_COMMAND"},
             "0x0097 (VOUT_MODE 0x21 (VID, code type 1): VID mode: name the VID code table to "
             "scale the value)\n"},
            {{"get", "0x43", "VOUT_COMMAND", "--vid-table", "5mV"}, "1.000 V\n"},
            {{"set", "0x43", "VOUT_COMMAND", "1.1", "--vid-table", "10mV", "-r"}, "1.100 V\n"},
            {{"set", "0x43", "VOUT_COMMAND", "0x0042", "--raw", "-r"}, "0x0042\n"},
            {{"get", "0x44", "VOUT_TRIM"}, "-0.500 V\n"},
            {{"set", "0x44", "VOUT_TRIM", "-0.25", "-r"}, "-0.250 V\n"},
        },
        {"--board", board});
}

TEST(CliVout, SetPointsTheFormatCannotCarryAreRefusedAndNothingIsWritten) {
    const std::string board = writeFile("vout.board", kVoutBoard);
    // The limits follow from the word: 65535 / 1024 = 63.9990234375 V at exponent -10, -32768 /
    // 512 = -64 V for the signed trim, and 40 V in direct mode would need 40000, above 32767. The
    // case at 0x58 has no such device on this board, so its refusal comes from the command line,
    // before the bus is used.
    expectErrors(
        {
            {{"set", "0x40", "VOUT_COMMAND", "-1"}, "the format carries no negative values; nothing written"},
            {{"set", "0x40", "VOUT_COMMAND", "64"}, "too large for the format (at most 63.9990234375 V)"},
            {{"set", "0x40", "VOUT_COMMAND", "53"},
             "53 V is above VOUT_MAX (52 V) at 0x40; --force writes it anyway"},
            {{"set", "0x43", "VOUT_COMMAND", "1.0"}, "VID mode: name the VID code table"},
            {{"set", "0x41", "VOUT_COMMAND", "40", "--coefficients", "1,0,3"}, "too large for the format"},
            {{"set", "0x44", "VOUT_TRIM", "-65"}, "below the format's smallest value"},
            {{"set", "0x40", "VOUT_COMMAND", "0x0280"}, "is a word, but VOUT_COMMAND (0x21) takes a value in V; add --raw"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "0,0,3"}, "m must not be 0"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "1,2"}, "expected m,b,R"},
            {{"get", "0x43", "READ_VOUT", "--vid-table", "vr"}, "expected 5mV or 10mV"},
            {{"get", "0x58", "0x8B", "ppw", "--page", "1"}, "would not match the page"},
        },
        2, {"--board", board});
    // Refused after reading VOUT_MODE and VOUT_MAX, before any write.
    const Result traced = ravlon({"--board", board, "--trace", "set", "0x40", "VOUT_COMMAND", "53"});
    EXPECT_EQ(traced.status, 2);
    // 80 and 81 are the write and read forms of address 0x40, command 24 is VOUT_MAX and 21 is
    // VOUT_COMMAND. Seeing the first and not the second shows that the limit was read from the
    // device and that the set-point did not go out.
    EXPECT_NE(traced.err.find("S 80 W A 24 A Sr 81 R"), std::string::npos) << traced.err;
    EXPECT_EQ(traced.err.find("S 80 W A 21 A"), std::string::npos) << traced.err;
    // Direct mode with no COEFFICIENTS from the device and none given.
    const Result direct = ravlon({"--board", board, "get", "0x41", "READ_VOUT"});
    // Status 1 instead of 2: the command line is well formed, and what is missing is an answer
    // from the device. The message names the option that supplies the coefficients by hand.
    EXPECT_EQ(direct.status, 1);
    EXPECT_NE(direct.err.find("the device gives no COEFFICIENTS for READ_VOUT (0x8b); give "
                              "--coefficients m,b,R"),
              std::string::npos)
        << direct.err;
}

TEST(CliStatus, TreeOfFlagsAndClearFaults) {
    const std::string board = writeFile("fault.board", kFaultBoard);
    // Without --all a detail register that reads 0 is left out, as STATUS_CML shows; with --all it
    // is listed with "-". The word 0x8864 is bits 15, 11, 6, 5 and 2, printed from the top, and
    // the severity is added for faults and warnings but not for summary bits such as VOUT.
    expectOutputs(
        {
            {{"status", "0x58"},
             "STATUS_WORD           0x8864  VOUT, POWER_GOOD#, OFF, VOUT_OV_FAULT (fault), TEMPERATURE\n"
             "  STATUS_VOUT         0x80  VOUT_OV_FAULT (fault)\n"
             "  STATUS_TEMPERATURE  0x40  OT_WARNING (warning)\n"},
            {{"status", "0x58", "--all"},
             "STATUS_WORD           0x8864  VOUT, POWER_GOOD#, OFF, VOUT_OV_FAULT (fault), TEMPERATURE\n"
             "  STATUS_VOUT         0x80  VOUT_OV_FAULT (fault)\n"
             "  STATUS_TEMPERATURE  0x40  OT_WARNING (warning)\n"
             "  STATUS_CML          0x00  -\n"},
            {{"get", "0x58", "STATUS_WORD"}, "0x8864 VOUT POWER_GOOD# OFF VOUT_OV_FAULT TEMPERATURE\n"},
            {{"get", "0x58", "STATUS_VOUT"}, "0x80 VOUT_OV_FAULT\n"},
            {{"--json", "get", "0x58", "STATUS_TEMPERATURE"},
             "{\"address\":\"0x58\",\"command\":\"0x7d\",\"name\":\"STATUS_TEMPERATURE\",\"kind\":"
             "\"ReadWriteByte\",\"page\":null,\"raw\":\"0x40\",\"value\":null,\"unit\":\"\","
             "\"flags\":[\"OT_WARNING\"]}\n"},
            {{"--json", "status", "0x58"},
             "{\"address\":\"0x58\",\"page\":null,\"registers\":[{\"name\":\"STATUS_WORD\",\"value\":"
             "\"0x8864\",\"flags\":[{\"name\":\"VOUT\",\"severity\":\"summary\"},{\"name\":"
             "\"POWER_GOOD#\",\"severity\":\"info\"},{\"name\":\"OFF\",\"severity\":\"info\"},"
             "{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"},"
             "{\"name\":\"TEMPERATURE\",\"severity\":\"summary\"}]},{\"name\":\"STATUS_VOUT\","
             "\"value\":\"0x80\",\"flags\":[{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"}]},"
             "{\"name\":\"STATUS_TEMPERATURE\",\"value\":\"0x40\",\"flags\":[{\"name\":"
             "\"OT_WARNING\",\"severity\":\"warning\"}]}]}\n"},
        },
        {"--board", board});
    expectOutputs({{{"status", "0x58", "--page", "1"}, "STATUS_WORD  0x0000  -\n"}});

    // The status output would look the same on a board that is already clear, so the trace is what
    // proves the command: 03 is CLEAR_FAULTS, sent with no data byte, and the PAGE write with 01
    // shows that page 1 was selected for it.
    const Result clear = ravlon({"--trace", "clear-faults", "0x58", "--page", "1"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_NE(clear.err.find("S B0 W A 03 A P"), std::string::npos) << clear.err;
    EXPECT_NE(clear.err.find("S B0 W A 00 A 01 A P"), std::string::npos) << "page 1 selected";
    const Result gone = ravlon({"clear-faults", "0x59"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "ravlon: CLEAR_FAULTS at 0x59 failed: no device acknowledges the address 0x59\n");
}

TEST(CliCommands, TableListsNamesKindsFormatsAndUnits) {
    const Result r = ravlon({"commands"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "CODE  NAME                        KIND                FORMAT    UNIT   ACCESS");
    // Each fragment holds a full row up to its line end, so the widths of the columns are checked
    // together with kind, format, unit and access.
    for (const char* line : {"0x21  VOUT_COMMAND                word                vout      V      rw\n",
                             "0x8b  READ_VOUT                   word                vout      V      r\n",
                             "0x03  CLEAR_FAULTS                send_byte           none      -      send\n",
                             "0x9a  MFR_MODEL                   block               text      -      rw\n",
                             "0x79  STATUS_WORD                 word                status    -      rw\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // The manufacturer-specific codes have no meaning in the general table and stay out of the
    // list unless --mfr asks for them.
    EXPECT_EQ(r.out.find("MFR_SPECIFIC_D0 "), std::string::npos);
    EXPECT_NE(ravlon({"commands", "--mfr"}).out.find("0xd5  MFR_SPECIFIC_D5"), std::string::npos);
    EXPECT_NE(ravlon({"--json", "commands"}).out.find(
                  "{\"code\":\"0x8b\",\"name\":\"READ_VOUT\",\"transaction\":\"word\",\"format\":\"vout\","
                  "\"unit\":\"V\",\"access\":\"r\"}"),
              std::string::npos);
}

TEST(CliOperations, DumpMarksCodesThatNack) {
    const Result bytes = ravlon({"dump", "0x58"});
    ASSERT_EQ(bytes.status, 0);
    std::istringstream lines(bytes.out);
    // The columns are one byte for each command code, XX where the device did not acknowledge a
    // byte read. In the text column on the right 00 is shown as ".", a byte that does not print as
    // "?", and a code without an answer as "X".
    std::string header, row0, row1;
    std::getline(lines, header);
    std::getline(lines, row0);
    std::getline(lines, row1);
    EXPECT_EQ(header, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    // PAGE, OPERATION, ON_OFF_CONFIG; CLEAR_FAULTS is a send-byte command.
    EXPECT_EQ(row0, "00: 00 80 17 XX XX XX XX XX XX XX XX XX XX XX XX XX    .??XXXXXXXXXXXXX");
    EXPECT_EQ(row1, "10: 00 XX XX XX XX XX XX XX XX b0 XX XX XX XX XX XX    .XXXXXXXX?XXXXXX");
    // One heading and sixteen rows: the dump covers all 256 codes and goes on past those that the
    // device refuses.
    EXPECT_EQ(std::count(bytes.out.begin(), bytes.out.end(), '\n'), 17);

    // As words there are eight codes to a row, so the row "88" holds 0x88 to 0x8f. On page 1 it
    // carries VIN d300 = 768 / 64 = 12 V, VOUT 34d1 = 13521 / 4096 = 3.301 V, IOUT ca40 = 576 /
    // 128 = 4.5 A and the temperature e290 = 656 / 16 = 41 C.
    const Result words = ravlon({"dump", "0x58", "--word", "--page", "1"});
    ASSERT_EQ(words.status, 0);
    EXPECT_NE(words.out.find("\n88: d300 XXXX XXXX 34d1 ca40 e290 XXXX XXXX\n"), std::string::npos)
        << words.out;
}

// --- Errors ------------------------------------------------------------------

TEST(CliErrors, UsageErrorsExitTwoWithOneLineAndSendNothing) {
    // Status 2 stands for a command line that cannot be carried out as written, status 1 for a
    // transaction or device that failed. Several messages name the likely intent: 0xB0 is above
    // 0x77, so the tool offers 0x58, its half. An option that is present but empty is refused too,
    // instead of falling back to a default.
    expectErrors(
        {
            {{}, "A subcommand is required"},
            {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
            {{"telemtry"}, "unknown subcommand 'telemtry' (did you mean telemetry?)"},
            {{"get", "0x58"}, "CMD is required (see ravlon get --help)"},
            {{"get", "0x58", "0x8B", "wurd"}, "unknown kind 'wurd' (did you mean word?)"},
            {{"get", "0x58", "READ_VOTU"}, "unknown command 'READ_VOTU' (did you mean READ_VOUT?)"},
            {{"get", "0x58", "0x03", "send"}, "SendByte is a write kind; use set"},
            {{"get", "0x58", "CLEAR_FAULTS"}, "CLEAR_FAULTS is a send-byte command with nothing to read"},
            {{"set", "0x58", "READ_VOUT", "1"}, "READ_VOUT is read-only"},
            {{"set", "0x58", "0", "ReceiveByte"}, "ReceiveByte is a read kind; use get"},
            {{"get", "0x58", "0xD5"}, "MFR_SPECIFIC_D5 (0xd5) is manufacturer-specific; give the KIND"},
            {{"get", "0x58", "0x09"}, "the command table does not name 0x09; give the KIND"},
            {{"get", "0x58", "COEFFICIENTS"}, "COEFFICIENTS is a block process call; use: ravlon call"},
            {{"get", "0xB0", "READ_VOUT"}, "0xb0 is not a 7-bit address: 0x58 in 7-bit, or use --8bit"},
            {{"get", "0x78", "READ_VOUT"}, "0x78 is not a 7-bit address: 0x3c in 7-bit, or use --8bit"},
            {{"get", "0x01", "READ_VOUT"}, "is reserved"},
            {{"get", "0x179", "READ_VOUT"}, "lies outside the 7-bit addresses 0x03..0x77"},
            {{"--8bit", "get", "0xB1", "READ_VOUT"}, "0xb1 is not an 8-bit address: bit 0 is the read bit"},
            {{"--8bit", "get", "0x59", "READ_VOUT"}, "(0x59 is a 7-bit address: leave out --8bit)"},
            {{"get", "0x58", "0x18B", "word"}, "command code '0x18B' is above the largest, 0xff"},
            {{"get", "0x58", "zz"}, "unknown command 'zz'"},
            {{"get", "0x20", "5", "receive"}, "ReceiveByte sends no command code"},
            {{"get", "0x58", "0x98", "byte", "--linear11"}, "ReadWriteByte carries no word"},
            {{"set", "0x58", "0x21", "0x0280", "word", "--page", "1", "--group", "--raw"},
             "--page would put PAGE back inside the group"},
            {{"set", "0x58", "OPERATION"}, "OPERATION (0x01) at 0x58 needs a VALUE"},
            {{"set", "0x58", "OPERATION", "0x100"}, "value '0x100' is above the largest, 0xff"},
            {{"set", "0x58", "0x03", "1", "send"}, "SendByte writes no value"},
            {{"set", "0x58", "OPERATION", "1", "--group", "--readback"}, "--readback cannot follow"},
            {{"set", "0x58", "CLEAR_FAULTS", "--readback"}, "SendByte has no value to read back"},
            {{"set", "0x58", "VOUT_COMMAND", "x"}, "value 'x' is not a real number"},
            {{"block-read", "0x58", "0x99", "28"}, "a block read of 28 bytes does not fit one frame"},
            {{"--pec", "on", "block-write", "0x58", "0x9E", "1", "2", "3", "4", "5", "6", "7", "8", "9",
              "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24",
              "25", "26", "27", "28"},
             "at most 27 with PEC"},
            {{"telemetry", "0x58", "--count", "3"}, "--count bounds --watch"},
            {{"telemetry", "0x58", "--watch", "-1"}, "lies outside 0..86400"},
            {{"linear16", "1.2"}, "give the exponent"},
            {{"linear16", "1.2", "--exponent", "16"}, "exponent '16' lies outside -16..15"},
            {{"linear16", "100000", "--exponent", "0"}, "too large for the format (at most 65535 V)"},
            {{"linear16", "12", "--vout-mode", "0x40"}, "direct mode: no usable coefficients"},
            {{"linear16", "1", "--vout-mode", "0x21"}, "VID mode: name the VID code table"},
            {{"linear16", "1", "--vout-mode", "0x97"}, "the relative VOUT format is not supported"},
            {{"linear16", "1", "--exponent", ""}, "exponent '' is not a whole number"},
            {{"telemetry", "0x58", "--watch", "0"}, "lies outside 0..86400 seconds (above 0)"},
            {{"telemetry", "0x58", "--watch", "0.01", "--count", ""}, "--count '' is not a whole number"},
            {{"telemetry", "0x58", "--format", "xml"}, "expected table, csv or json"},
            {{"telemetry", "0x58", "--page", "1", "--pages", "2"}, "give one"},
            {{"--json", "telemetry", "--format", "csv"}, "name two formats"},
            {{"--board", "", "detect"}, "--board: empty value"},
            {{"--pec", "", "detect"}, "--pec: empty value"},
            {{"--pec", "sometimes", "detect"}, "--pec 'sometimes': expected off, on or inverted"},
            {{"--adapter", "serial", "detect"}, "--adapter 'serial'"},
            {{"--adapter", "hid", "--board", "x.board", "detect"}, "it needs --adapter sim"},
            {{"--board", "/nonexistent/board", "detect"}, "board file /nonexistent/board: cannot read"},
            {{"--8bit", "detect", "--7bit"}, "--7bit and --8bit name two address forms"},
            {{"--json", "completion", "bash"}, "completion writes a bash script; it takes no --json"},
        },
        2);
    // Here the adapter comes from the environment, so the message names the variable and its
    // value; a user who typed no --adapter would otherwise look for the error in the command line.
    const Result environment = ravlon({"info"}, "", {"RAVLON_ADAPTER=carrier-pigeon"});
    EXPECT_EQ(environment.status, 2);
    EXPECT_EQ(environment.err,
              "ravlon: RAVLON_ADAPTER='carrier-pigeon': expected hid, legacy, sim, auto, hid:SERIAL, legacy:SERIAL, sim:NAME or a device path\n");
}

// An empty text is never "not given", and control characters stay on the one line.
TEST(CliErrors, EmptyValuesAndControlCharactersAreUsageErrors) {
    // The name with a line break must come back as the two characters \n and the byte 0x01 as
    // \x01. Printed raw, the first would split the message in two and break the rule of one line
    // that expectErrors checks.
    expectErrors(
        {
            {{"get", "0x58", "READ_VOUT", "--page", ""}, "page '' is not a number"},
            {{"get", "0x58", "READ_VOUT", ""}, "unknown kind ''"},
            {{"get", "", "READ_VOUT"}, "address '' is not a number"},
            {{"get", "0x58", ""}, "command code '' is not a number"},
            {{"set", "0x58", "OPERATION", ""}, "value '' is not a number"},
            {{"set", "0x58", "OPERATION", "1", "--delay", ""}, "delay '' is not a whole number"},
            {{"get", "0x58", "READ_VOUT", "--coefficients", ""}, "expected m,b,R"},
            {{"get", "0x58", "READ_\nVOUT"}, "unknown command 'READ_\\nVOUT'"},
            {{"get", "0x58", "READ_VOUT", "--page", "1\x01"}, "page '1\\x01' is not a number"},
        },
        2);
}

TEST(CliErrors, OutputThatCannotBeWrittenIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "no file that refuses every write (/dev/full) on Windows";
#endif
    // /dev/full can be opened, but every write to it fails as on a full disk. The command itself
    // succeeds, so the failure shows only if the tool checks its standard output at the end; exit
    // 0 would let a script go on with an empty file.
    const Result r = ravlon({"detect"}, "", {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravlon: standard output could not be written\n");
}

TEST(CliErrors, FailedTransactionsExitOneSayingWhyInWords) {
    // In these cases out is the complete standard error. A scaled READ_VOUT at an absent device
    // fails on VOUT_MODE, because that register is read first, while PMBUS_REVISION needs no scale
    // and fails under its own name. In the PEC cases 0x5c and 0xa3 are complements: 0x5c xor 0xa3
    // = 0xff.
    const std::vector<Case> cases = {
        {{"get", "0x59", "READ_VOUT"},
         "ravlon: read of VOUT_MODE (0x20) at 0x59 failed: no device acknowledges the address 0x59\n"},
        {{"get", "0x59", "PMBUS_REVISION"},
         "ravlon: read of PMBUS_REVISION (0x98) at 0x59 failed: no device acknowledges the address 0x59\n"},
        {{"set", "0x58", "PMBUS_REVISION", "1", "byte"},  // read-only
         "ravlon: write to PMBUS_REVISION (0x98) at 0x58 failed: the device at 0x58 refused the "
         "command (STATUS_CML 0x80: INVALID_COMMAND)\n"},
        {{"get", "0x58", "READ_VOUT", "--page", "5"}, "ravlon: selecting page 5 at 0x58 failed (Failed)\n"},
        {{"block-read", "0x59", "0x99", "3"},
         "ravlon: block read of MFR_ID (0x99) at 0x59 failed: no device acknowledges the address 0x59\n"},
        {{"call", "0x59", "0xE0", "1"},
         "ravlon: process call of MFR_SPECIFIC_E0 (0xe0) at 0x59 failed: no device acknowledges the "
         "address 0x59\n"},
        {{"alert-mask", "0x59", "0x7A"},
         "ravlon: read of SMBALERT_MASK of 0x7a at 0x59 failed: no device acknowledges the address 0x59\n"},
        {{"telemetry", "0x59"}, "ravlon: telemetry: no READ_ command answers at 0x59\n"},
        // The devices send the standard PEC: the failure is the PEC, not a
        // refusal by the device; the library's console line joins the one
        // error line. Plain kinds are checked too.
        {{"--pec", "inverted", "get", "0x58", "0x98", "bp"},
         "ravlon: read of PMBUS_REVISION (0x98) at 0x58 failed: bad PEC: expected 0x5c, received "
         "0xa3: Bad PEC value received via Read Byte\n"},
        {{"--pec", "inverted", "get", "0x58", "PMBUS_REVISION"},
         "ravlon: read of PMBUS_REVISION (0x98) at 0x58 failed: bad PEC: expected 0x5c, received "
         "0xa3: Bad PEC value received via Read Byte\n"},
    };
    // The whole error line is compared, so the library's own console text has to arrive joined to
    // it and not as a line of its own.
    for (const Case& c : cases) {
        const Result r = ravlon(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.out) << what;
        EXPECT_EQ(r.out, "") << what;
    }
    const Result pec = ravlon({"--pec", "inverted", "get", "0x58", "READ_VOUT"});
    EXPECT_EQ(pec.status, 1);
    EXPECT_NE(pec.err.find("Bad PEC value"), std::string::npos) << pec.err;
    // In JSON mode too standard output carries nothing but JSON.
    const Result json = ravlon({"--json", "--pec", "inverted", "get", "0x58", "PMBUS_REVISION"});
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.status, 1);
}

// --- Board files, trace, confirmation, help -----------------------------------

TEST(CliBoard, BoardFileDescribesTheSimulatedBus) {
    // The device stands at 8-bit 0x20, hence 0x10 in the results. It has neither VOUT_MODE nor a
    // status register, so that cell is "-" and the table has no STATUS column.
    const std::string board = writeFile("probe.board",
                                        "device 0x20 inverted-pec name probe\n"
                                        "  byte 0x98 0x11 ro\n"
                                        "  linear11 0x88 5.0 ro\n");
    EXPECT_EQ(ravlon({"--board", board, "--json", "detect"}).out,
              "{\"form\":\"7-bit\",\"addresses\":[\"0x10\"]}\n");
    const Result telemetry = ravlon({"--board", board, "telemetry", "0x10"});
    EXPECT_EQ(telemetry.status, 0);
    EXPECT_EQ(telemetry.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)\n"
              "0x10     0          -   5.000        -        -         -        -\n");
    // A device that expects the complemented PEC answers --pec inverted.
    const Result pec = ravlon({"--board", board, "--pec", "inverted", "get", "0x10", "PMBUS_REVISION"});
    EXPECT_EQ(pec.status, 0);
    EXPECT_EQ(pec.out, "0x11\n");

    // The message gives the line of the file, 2, where the unknown keyword stands. A board file
    // that cannot be understood counts as a usage error, so the status is 2 and no command runs on
    // a half-read board.
    const std::string broken = writeFile("broken.board", "device 0x20\n  bogus 1\n");
    const Result bad = ravlon({"--board", broken, "detect"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ravlon: board file " + broken + ":2: unknown keyword 'bogus'\n");
}

TEST(CliTrace, BusTranscriptOfTheSimulatorOnStandardError) {
    // The word travels low byte first, so 66 02 on the bus is 0x0266. The host acknowledges the
    // first byte (A) and not the last (N), which ends the read. With --raw no scale is needed, so
    // VOUT_MODE is not read and the transfer takes a single frame.
    const Result r = ravlon({"--trace", "get", "0x58", "0x8B", "--raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0x0266\n");
    EXPECT_EQ(r.err, "S B0 W A 8B A Sr B1 R A 66 A 02 N P\n-- 1 frame\n");
    // Scaled: VOUT_MODE first, in the same session.
    const Result scaled = ravlon({"--trace", "get", "0x58", "READ_VOUT"});
    EXPECT_EQ(scaled.err, "S B0 W A 20 A Sr B1 R A 17 N P\nS B0 W A 8B A Sr B1 R A 66 A 02 N P\n-- 2 frames\n");
}

TEST(CliConfirmation, RealAdapterWritesAskFirstTheSimulatorNever) {
    // Declined: a raw write is known before the adapter opens, so no adapter
    // is needed to see it; a declined confirmation has its own status.
    const Result declined = ravlon({"--adapter", "hid", "set", "0x58", "OPERATION", "0x80"}, "n\n");
    EXPECT_EQ(declined.status, 3);
    EXPECT_EQ(declined.out, "");
    EXPECT_EQ(declined.err,
              "ravlon: write 0x80 to OPERATION (0x01) at 0x58? (real adapter: --adapter hid) [y/N] "
              "ravlon: not confirmed, nothing written\n");
    // With --raw the word is known without asking the device for VOUT_MODE, so the question can be
    // put before an adapter is opened. It has to name the page as well, since the same register on
    // another page is another output.
    const Result paged = ravlon({"--adapter", "hid", "set", "0x20", "VOUT_COMMAND", "0x0190", "--raw",
                                 "--page", "0"},
                                "no\n");
    EXPECT_EQ(paged.status, 3);
    EXPECT_NE(paged.err.find("write 0x0190 to VOUT_COMMAND (0x21) at 0x20 page 0?"), std::string::npos)
        << paged.err;
    // Standard input is empty here, and the end of input counts as "no", so a script that forgets
    // to confirm writes nothing. No line was entered, so the tool ends the prompt's line itself;
    // that is the line break expected after "[y/N] ".
    const Result legacy = ravlon({"parallel", "0x00FF"}, "", {"RAVLON_ADAPTER=legacy"});
    EXPECT_EQ(legacy.status, 3);
    EXPECT_NE(legacy.err.find("(real adapter: --adapter legacy) [y/N] \nravlon: not confirmed"),
              std::string::npos)
        << legacy.err;

    // The "n" on standard input is left unread: a write to the simulator asks nothing, exits 0 and
    // leaves standard error empty.
    const Result sim = ravlon({"set", "0x58", "OPERATION", "0x80"}, "n\n");
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.err, "");
}

TEST(CliHelp, EverySubcommandHelpsWithExamples) {
    // The list is kept by hand: a subcommand added to the tool gets its help checked here once its
    // name is added.
    const char* subcommands[] = {"detect", "pages", "get", "set", "status", "clear-faults", "commands",
                                 "block-read", "block-write", "call", "transfer", "alert-mask", "dump",
                                 "run", "shell", "completion",
                                 "telemetry", "linear11", "linear16", "parallel", "info"};
    for (const char* sub : subcommands) {
        const Result r = ravlon({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find(std::string("Usage: ravlon ") + sub), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Examples:\n  ravlon "), std::string::npos) << sub;
    }
    const Result top = ravlon({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* sub : subcommands) EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    const Result version = ravlon({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ravlon 5.0.4 (library 5.0.4.8215)\n");
}

// --- Blocks, PEC, sessions --------------------------------------------------------

// The length comes from the device's count byte, across frames with the bus
// held; text commands show as text, others as hex with ASCII.
TEST(CliBlocks, LengthFromTheDeviceShownAsTextOrHex) {
    // MFR_SERIAL of 0x5c has 39 characters, more than one frame carries, so the same text must
    // come out with and without PEC. The number of bytes is not given on the command line;
    // block-read with a length, as in the other tests, is the fixed-size form.
    expectOutputs({
        {{"get", "0x58", "MFR_MODEL"}, "KV-2R40\n"},
        {{"get", "0x5c", "MFR_SERIAL"}, "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL\n"},
        {{"get", "0x58", "MFR_MODEL", "--raw"}, "7 bytes\n00: 4b 56 2d 32 52 34 30                              |KV-2R40|\n"},
        {{"block-read", "0x5c", "0x9E"},
         "39 bytes\n"
         "00: 53 49 4d 2d 4c 41 42 2d 30 30 30 30 34 32 2d 32   |SIM-LAB-000042-2|\n"
         "10: 30 32 36 2d 31 32 2d 52 45 56 2d 43 33 2d 51 55   |026-12-REV-C3-QU|\n"
         "20: 41 44 2d 52 41 49 4c                              |AD-RAIL|\n"},
        {{"--pec", "on", "get", "0x5c", "MFR_SERIAL"}, "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL\n"},
        {{"--json", "get", "0x58", "MFR_ID"},
         "{\"address\":\"0x58\",\"command\":\"0x99\",\"name\":\"MFR_ID\",\"kind\":\"ReadWriteBlock\","
         "\"page\":null,\"count\":7,\"bytes\":[75,79,82,86,65,78,69],\"text\":\"KORVANE\"}\n"},
        {{"block-write", "0x58", "MFR_SERIAL", "--text", "SN01"}, ""},
    });
    // One transaction over three frames: a single START and STOP.
    const Result traced = ravlon({"--trace", "get", "0x5c", "MFR_SERIAL"});
    // 27 is the count byte the device sends first: 0x27 = 39, the length of the text, followed by
    // 53 for "S".
    EXPECT_NE(traced.err.find("S B8 W A 9E A Sr B9 R A 27 A 53 A"), std::string::npos) << traced.err;
    // In a transcript the letter P stands for STOP alone, since the bytes are hex digits, so one P
    // over three frames means that the bus was held throughout. A STOP between frames would end
    // the read after the first part of the block.
    EXPECT_EQ(std::count(traced.err.begin(), traced.err.end(), 'P'), 1) << traced.err;
    EXPECT_NE(traced.err.find("-- 3 frames"), std::string::npos) << traced.err;
    expectErrors({{{"block-write", "0x58", "MFR_SERIAL"}, "give the data: BYTE... or --text STRING"},
                  {{"block-write", "0x58", "MFR_SERIAL", "--text", ""}, "at least 1 byte"}},
                 2);
}

TEST(CliErrors, BadPecNamesTheExpectedAndTheReceivedCode) {
    // The devices send the standard code; --pec inverted expects its complement.
    const Result word = ravlon({"--pec", "inverted", "get", "0x58", "READ_VOUT", "--raw"});
    EXPECT_EQ(word.status, 1);
    EXPECT_EQ(word.err,
              "ravlon: read of READ_VOUT (0x8b) at 0x58 failed: bad PEC: expected 0x81, received "
              "0x7e: Bad PEC value received via Read Word\n");
    const Result block = ravlon({"--pec", "inverted", "get", "0x58", "MFR_MODEL"});
    EXPECT_EQ(block.status, 1);
    EXPECT_EQ(block.err, "ravlon: block read of MFR_MODEL (0x9a) at 0x58 failed: bad PEC: expected 0x7a, "
                         "received 0x85\n");
    // The received code is the complement of the expected one: both are the same PEC.
    EXPECT_EQ(0x81 ^ 0x7e, 0xff);
}

TEST(CliSessions, RunKeepsOneAdapterStopsAtTheFailingLineAndGoesOnWhenAsked) {
    const std::string script = writeFile("bringup.rv",
                                         "# bring-up of the core rail\n"
                                         "set 0x58 VOUT_COMMAND 1.25  # raise it\n"
                                         "\n"
                                         "get 0x58 VOUT_COMMAND\n"
                                         "--json get 0x58 OPERATION\n"
                                         "get 0x59 READ_VOUT\n"
                                         "get 0x58 'READ_VOUT'\n");
    const Result stopped = ravlon({"run", script});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "1.250 V\n{\"address\":\"0x58\",\"command\":\"0x01\",\"name\":\"OPERATION\","
                           "\"kind\":\"ReadWriteByte\",\"page\":null,\"raw\":\"0x80\",\"value\":null,"
                           "\"unit\":\"\"}\n");
    EXPECT_EQ(stopped.err, "ravlon: " + script +
                               ":6: read of VOUT_MODE (0x20) at 0x59 failed: no device acknowledges the "
                               "address 0x59\n");
    const Result going = ravlon({"run", "--keep-going", "-"}, readAll(script));
    EXPECT_EQ(going.status, 1);
    EXPECT_EQ(going.out.substr(going.out.rfind('\n', going.out.size() - 2) + 1), "1.199 V\n");

    // A group command across lines: the second device's write follows with a
    // repeated START, one STOP at the end.
    const Result group = ravlon({"--trace", "run", "-"},
                                "set 0x58 OPERATION 0x40 --group\nset 0x5a OPERATION 0x40\n");
    // --group leaves the bus without a STOP, so the first write must end after its data byte and
    // the second begin with Sr. Both devices then act together at the single STOP that follows the
    // second write.
    EXPECT_EQ(group.status, 0) << group.err;
    EXPECT_NE(group.err.find("S B0 W A 01 A 40 A"), std::string::npos) << group.err;
    EXPECT_NE(group.err.find("Sr B4 W A 01 A 40 A P"), std::string::npos) << group.err;

    // A folder opens as a file and reads as an empty script: it is refused.
    expectErrors({{{"run", "/nonexistent.rv"}, "script '/nonexistent.rv' cannot be read"},
                  {{"run", scratch()}, "script '" + scratch() + "' cannot be read"}},
                 2);
    // run and shell cannot be nested: the inner one would need the adapter and the input that the
    // outer session is using. The prefix "-:1:" names standard input and the line.
    const Result nested = ravlon({"run", "-"}, "run x\n");
    EXPECT_EQ(nested.status, 2);
    EXPECT_EQ(nested.err, "ravlon: -:1: a session cannot start another (run)\n");
    const Result adapter = ravlon({"run", "-"}, "get 0x58 READ_VOUT\n--board x.board get 0x58 READ_VOUT\n");
    EXPECT_EQ(adapter.status, 2);
    EXPECT_NE(adapter.err.find("-:2: a session keeps its adapter and board"), std::string::npos) << adapter.err;
    const Result quote = ravlon({"run", "-"}, "get 0x58 'READ_VOUT\n");
    EXPECT_EQ(quote.err, "ravlon: -:1: unclosed quote '\n");
}

TEST(CliSessions, ShellGoesOnAfterAFailureAndCompletes) {
    // Unlike run, the shell goes on after the unknown command, yet its final status keeps that
    // failure (2) although the next get succeeds. The line after quit must not run, so there are
    // two values and not three.
    const Result shell = ravlon({"shell"}, "get 0x58 READ_VOUT\nfrobnicate\nget 0x58 VOUT_COMMAND\nquit\nget 0x58 READ_VOUT\n");
    EXPECT_EQ(shell.status, 2);
    EXPECT_EQ(shell.out, "1.199 V\n1.199 V\n");
    EXPECT_EQ(shell.err, "ravlon: -:2: unknown subcommand 'frobnicate' (see ravlon --help)\n");

    using Korvane::Ravlon::cli::completions;
    // completions takes the text before the cursor, the word begun and the subcommands. What it
    // offers depends on the position: a subcommand first, also behind an option and its value as
    // in "--pec on ", then a command name matched without regard to case, then a kind.
    const std::vector<std::string> subs = {"get", "set", "status", "telemetry"};
    EXPECT_EQ(completions("", "s", subs), (std::vector<std::string>{"set", "status"}));
    EXPECT_EQ(completions("--pec on ", "te", subs), (std::vector<std::string>{"telemetry"}));
    EXPECT_EQ(completions("get 0x58 ", "read_vo", subs), (std::vector<std::string>{"READ_VOUT"}));
    EXPECT_EQ(completions("get 0x58 READ_VOUT ", "wo", subs), (std::vector<std::string>{"word", "word-pec"}));
    std::vector<std::string> words;
    // A false result means that the line was split without an error; the words go to the second
    // argument. Quotes keep the blank inside "MFR_ SERIAL", a backslash keeps the one in "a b",
    // and everything from # on is dropped as a comment.
    EXPECT_FALSE(Korvane::Ravlon::cli::splitWords("set 0x58 \"MFR_ SERIAL\" a\\ b # c", words));
    EXPECT_EQ(words, (std::vector<std::string>{"set", "0x58", "MFR_ SERIAL", "a b"}));
}

// A device captured once works as its simulated twin: the same telemetry,
// status, blocks and VOUT modes (coefficients included).
TEST(CliCapture, DumpAsBoardGivesATwinThatBoardLoads) {
    // The two devices test different things: 0x58 has steady readings, so its entire telemetry can
    // be compared, while 0x5c uses a different VOUT_MODE on each page, and its page 1 is in direct
    // mode, where the twin needs the captured coefficients to give volts at all.
    for (const char* address : {"0x58", "0x5c"}) {
        SCOPED_TRACE(address);
        const Result dump = ravlon({"dump", address, "--as-board"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string twin = writeFile("twin.board", dump.out);
        // The lab regulator's readings have noise: compare where they cannot move.
        const std::vector<std::string> commands = std::string(address) == "0x58"
            ? std::vector<std::string>{"telemetry"}
            : std::vector<std::string>{"get", address, "READ_VOUT", "--page", "1"};
        std::vector<std::string> original = commands, copy = commands;
        // The default board has four devices and the twin one, so the original needs the address
        // to print the same table, while on the twin telemetry finds its single device by itself.
        if (commands[0] == "telemetry") original.push_back(address);
        copy.insert(copy.begin(), {"--board", twin});
        const Result a = ravlon(original);
        const Result b = ravlon(copy);
        EXPECT_EQ(b.status, 0) << b.err;
        if (commands[0] == "telemetry") EXPECT_EQ(b.out, a.out);
        else EXPECT_NEAR(std::stod(b.out), std::stod(a.out), 0.05) << b.out;
        // Capturing reads many codes the device may refuse, and a refusal raises status flags. The
        // twin must start clear and not carry flags that the capture itself caused.
        EXPECT_EQ(ravlon({"--board", twin, "status", address}).out, "STATUS_WORD  0x0000  -\n");
    }
    const Result dump = ravlon({"dump", "0x58", "--as-board"});
    // The lines are in the board-file format: the 8-bit address, the page sections, the raw word
    // with ro or rw, and the register's name as a comment that the loader ignores.
    for (const char* line : {"device 0xb0 pages 2\n", "  page 1\n", "  word 0x8b 0x34d1 ro  # READ_VOUT\n",
                             "  block 0x9a \"KV-2R40\" rw  # MFR_MODEL\n", "  byte 0x98 0x33 ro  # PMBUS_REVISION\n"}) {
        EXPECT_NE(dump.out.find(line), std::string::npos) << line << dump.out;
    }
    EXPECT_EQ(ravlon({"--board", writeFile("t.board", dump.out), "get", "0x58", "MFR_SERIAL"}).out, "SIM-000123\n");
    expectErrors({{{"dump", "0x58", "--as-board", "--page", "1"}, "it takes no --page"},
                  {{"dump", "0x58", "--pages", "2"}, "--pages counts the pages of --as-board"}},
                 2);
}

TEST(CliTransfer, PlainI2cMessagesInOneTransfer) {
    // A read that names no address uses that of the message before it, as "r1" does after
    // "w1@0x58". These are plain messages, so the block read of 0x9A returns the count byte 0x07
    // in front of the seven characters; nothing is interpreted. JSON gives the bytes in decimal:
    // 152 is 0x98 and 51 is 0x33.
    expectOutputs({
        {{"transfer", "w1@0x58", "0x98", "r1"}, "0x33\n"},
        {{"transfer", "w1@0x58", "0x9A", "r8"}, "0x07 0x4b 0x56 0x2d 0x32 0x52 0x34 0x30\n"},
        {{"--8bit", "transfer", "w1@0xB0", "0x98", "r1@0xB0"}, "0x33\n"},
        {{"--json", "transfer", "w1@0x58", "0x98", "r1"},
         "{\"messages\":[{\"address\":\"0x58\",\"read\":false,\"bytes\":[152]},"
         "{\"address\":\"0x58\",\"read\":true,\"bytes\":[51]}]}\n"},
    });
    // Both messages share one transfer: the read follows with a repeated START (Sr), so the device
    // still has the command code 98 when it is read. With a STOP in between these would be two
    // separate transfers.
    const Result traced = ravlon({"--trace", "transfer", "w1@0x58", "0x98", "r1"});
    EXPECT_NE(traced.err.find("S B0 W A 98 A Sr B1 R A 33 N P"), std::string::npos) << traced.err;
    expectErrors({{{"transfer", "r1"}, "the first message names its address"},
                  {{"transfer", "w2@0x58", "1"}, "2 bytes to write, 1 given"},
                  {{"transfer", "r0@0x58"}, "a read of 0 bytes reads nothing"},
                  {{"transfer", "x1@0x58"}, "expected wN@ADDR, rN@ADDR, wN or rN"},
                  {{"transfer", "w1@0xB0", "1"}, "0xb0 is not a 7-bit address"}},
                 2);
    const Result gone = ravlon({"transfer", "w1@0x59", "0x98", "r1"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "ravlon: transfer to 0x59 failed: no device acknowledges the address 0x59\n");
}

// The lab regulator's current passes its warning limit from the 11th read on,
// in one session; the status follows.
TEST(CliTelemetry, AFaultThatAppearsDuringAWatchIsMarked) {
    // Both lines run in one session because the simulated current rises with the number of reads;
    // a second process would start again with a healthy rail and its status would be clear.
    // --pages 1 limits the watch to the first page.
    const Result r = ravlon({"run", "-"}, "telemetry 0x5c --pages 1 --watch 0.001 --count 12\nstatus 0x5c\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t last = r.out.rfind("refresh 12 at ");
    ASSERT_NE(last, std::string::npos) << r.out;
    // The first WARN has to lie behind the heading of refresh 10. If there were no WARN at all,
    // find would return npos and this comparison would hold as well, so the check for the warning
    // after refresh 12 is needed beside it.
    EXPECT_GT(r.out.find("WARN"), r.out.find("refresh 10 at ")) << "the first refreshes are ok";
    EXPECT_NE(r.out.find("  ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARN IOUT_OC_WARNING\n", last), std::string::npos) << r.out;
    // 0x4001 is bit 14, the summary for output current and power, plus bit 0; the cause is named
    // by the detail register, where 0x20 is the over-current warning.
    EXPECT_NE(r.out.find("STATUS_WORD    0x4001  IOUT_POUT, NONE_OF_THE_ABOVE\n"
                         "  STATUS_IOUT  0x20  IOUT_OC_WARNING (warning)\n"),
              std::string::npos)
        << r.out.substr(last);
}

TEST(CliHelp, CompletionScriptAndManPageComeFromTheToolsOwnHelp) {
    const Result bash = ravlon({"completion", "bash"});
    EXPECT_EQ(bash.status, 0);
    EXPECT_NE(bash.out.find("complete -F _ravlon ravlon\n"), std::string::npos);
    // The eight blanks and the option names pin one branch of the generated script: after
    // "telemetry" the shell offers that subcommand's options, not those of the whole tool.
    EXPECT_NE(bash.out.find("        telemetry) COMPREPLY=($(compgen -W \"--help -h --page --pages --watch"),
              std::string::npos)
        << bash.out;
    EXPECT_NE(bash.out.find(" READ_VOUT "), std::string::npos);
#ifdef RAVLON_CLI_MAN_PAGE
    // The man page is checked when the build supplies its path. In roff a hyphen that must stay a
    // plain minus is written \-, so --8bit appears with two escaped hyphens and can be copied from
    // the page as typed.
    const std::string man = readAll(RAVLON_CLI_MAN_PAGE);
    EXPECT_NE(man.find(".TH RAVLON \"1\""), std::string::npos) << man.substr(0, 200);
    EXPECT_NE(man.find("\\-\\-8bit"), std::string::npos);
#endif
}

// The examples of every help run on the simulated board as printed; those
// for a real adapter or that watch until stopped are left out, and a pipe or
// a redirection ends the example's own words.
TEST(CliHelp, EveryExampleRunsOnTheSimulatedBoard) {
    // The empty name stands for the tool's own help, which is asked for without a subcommand.
    std::vector<std::string> helps{""};
    for (const char* sub : {"detect", "pages", "get", "set", "status", "clear-faults", "commands",
                            "block-read", "block-write", "call", "alert-mask", "dump", "telemetry",
                            "linear11", "linear16", "parallel", "info"}) {
        helps.emplace_back(sub);
    }
    int ran = 0;
    for (const std::string& sub : helps) {
        const Result help = ravlon(sub.empty() ? std::vector<std::string>{"--help"}
                                               : std::vector<std::string>{sub, "--help"});
        const std::size_t examples = help.out.find("Examples:\n");
        ASSERT_NE(examples, std::string::npos) << sub;
        std::istringstream lines(help.out.substr(examples));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  ravlon ", 0) != 0) continue;
            // "  ravlon " has 9 characters, so this leaves the arguments and what follows them.
            // The next statement cuts at the first double blank, pipe or redirection; find returns
            // npos, the largest value, for those that are absent, so min picks the first one
            // present or keeps the entire line.
            std::string words = line.substr(9);
            words = words.substr(0, std::min({words.find("  "), words.find(" |"), words.find(" >")}));
            if (words.find("--adapter hid") != std::string::npos ||
                words.find("--adapter legacy") != std::string::npos ||
                words.find("--watch") != std::string::npos) {
                continue;
            }
            std::vector<std::string> args;
            std::istringstream split(words);
            // The words are split at blanks and passed straight to the process, without a shell in
            // between, so an example works here as long as it needs no quoting or expansion.
            for (std::string word; split >> word;) args.push_back(word);
            const Result r = ravlon(args);
            EXPECT_EQ(r.status, 0) << "ravlon " << words << ": " << r.err;
            ++ran;
        }
    }
    // Guards the test itself: if the layout of the help changed and no line were recognised as an
    // example, the loop would run nothing and every check in it would pass.
    EXPECT_GT(ran, 30);
}

// --- Pieces of the tool ----------------------------------------------------------

TEST(CliPieces, JsonStringsAreEscapedAndStayValid) {
    using Korvane::Ravlon::cli::jsonString;
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    EXPECT_EQ(jsonString("a\nb\tc\r\b\f"), "\"a\\nb\\tc\\r\\b\\f\"");
    EXPECT_EQ(jsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    // Each byte above ASCII is escaped by itself, so the two bytes c3 a9 give two escapes. The
    // output stays ASCII and valid JSON for any byte a device may send, even when the bytes form
    // no valid UTF-8.
    EXPECT_EQ(jsonString("\xc3\xa9"), "\"\\u00c3\\u00a9\"");
    EXPECT_EQ(jsonString(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"");

    std::ostringstream out;
    Korvane::Ravlon::cli::JsonWriter json(out);
    // The calls carry no commas or colons: the writer has to know from the nesting when a comma is
    // due. The chain covers an object inside an array, a missing optional that becomes null, an
    // empty array, and the line end that endDocument adds.
    json.beginObject().key("a").beginArray().value(1).value(-2.5).beginObject();
    json.key("b").null().field("c", std::optional<int>()).endObject().endArray();
    json.field("d", true).key("e").beginArray().endArray().endObject().endDocument();
    EXPECT_EQ(out.str(), "{\"a\":[1,-2.5,{\"b\":null,\"c\":null}],\"d\":true,\"e\":[]}\n");
}

// With a real adapter the trace shows the frames; here the simulator stands in
// for the hardware behind the tracing layer.
TEST(CliPieces, FrameTraceOfRealAdaptersShowsRequestsAndAnswers) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    std::ostringstream trace;
    // The tracing layer takes the place of the adapter and passes each call on to the simulator,
    // so the server works as usual while the frames are copied to the stream.
    Ravlon server(std::make_shared<Korvane::Ravlon::cli::FrameTraceUsbIo>(sim, trace));
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x98, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x33u);
    // Request: 4 pairs (header with its sequence bits), answer: success bit
    // and the byte read in the last pair's data slot.
    const std::regex request("> [0-9a-f]4 08 b0 00 98 08 b1 11 00 00\n");
    // The first digit is left open because it carries the sequence bits. Compared with the
    // request, the second digit changes from 4 to 1 and the filler 11 00 in the read pair becomes
    // 11 33, the value checked above.
    const std::regex answer("< [0-9a-f]1 08 b0 00 98 08 b1 11 33 00\n");
    EXPECT_TRUE(std::regex_search(trace.str(), request)) << trace.str();
    EXPECT_TRUE(std::regex_search(trace.str(), answer)) << trace.str();
}

// The write of frame `failWrite` (counted from arming) is cut short, so that
// frame never reaches the bus.
class FailingWriteUsbIo : public Korvane::Ravlon::cli::ForwardingUsbIo {
public:
    using ForwardingUsbIo::ForwardingUsbIo;
    // A count of 1 fails the very next write, and 0 disarms. Arming again replaces a count that
    // has not run out.
    void failWrite(int n) { remaining_ = n; }

    std::int32_t WriteUsbFile(std::intptr_t h, const std::uint8_t* b, std::uint32_t n,
                              std::uint32_t* written, std::intptr_t o) override {
        // The counter reaches 0 at exactly one write and stays there, so a single frame is lost
        // and all later ones pass. That matters for the restore, whose own PAGE writes have to get
        // through. While the counter is 0 the first test skips the decrement.
        if (remaining_ > 0 && --remaining_ == 0) {
            *written = 0;
            // No bytes written and a result of 0 report the failure to the caller; the simulator
            // behind is not called, so the devices see nothing of this frame.
            return 0;
        }
        return ForwardingUsbIo::WriteUsbFile(h, b, n, written, o);
    }

private:
    int remaining_ = 0;
};

// Whichever frame of a bundled refresh is lost, PAGE writes in it may not
// have arrived: the restore still puts every device's PAGE back.
TEST(CliPieces, TelemetryPutsPagesBackAfterAFailedBundledRefresh) {
    // Each refresh starts on the page the last one ended on: one or two
    // refreshes before the failing one cover both directions of its PAGE write.
    for (int lost = 1; lost <= 4; ++lost) for (int before = 0; before <= 1; ++before) {
        SCOPED_TRACE("frame " + std::to_string(lost) + " after " + std::to_string(before));
        auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
        auto usb = std::make_shared<FailingWriteUsbIo>(sim);
        Ravlon server(usb);
        ASSERT_EQ(server.OpenPort(), Successful);
        // The page is read from the simulated device itself, not over the bus, so the check cannot
        // be upset by the failing writes. One value serves for both devices below, which start on
        // the same page.
        const std::uint8_t original = sim->pmbusDevice(0xB0)->page();
        Korvane::Ravlon::cli::Telemetry telemetry(server, {0xB0, 0xB4}, std::nullopt);
        std::vector<std::string> errors;
        ASSERT_EQ(telemetry.discover(errors).size(), 4u);
        for (int i = 0; i < before; ++i) EXPECT_NO_THROW(telemetry.refresh());
        // Armed after discovery and the earlier refreshes, so that the count begins with the first
        // frame of the refresh that is to fail.
        usb->failWrite(lost);
        EXPECT_THROW(telemetry.refresh(), Korvane::Ravlon::cli::BusError);
        // The refresh must report the loss as a BusError, and the restore must then write PAGE
        // even where the telemetry believes the device is already on the right page: after a lost
        // frame its idea of the current page may be wrong.
        EXPECT_TRUE(telemetry.restorePages(errors));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(sim->pmbusDevice(0xB0)->page(), original);
        EXPECT_EQ(sim->pmbusDevice(0xB4)->page(), original);
    }
}

// A host of the test's own: files from a map, standard input from a text,
// no real adapter, and pauses that are counted and end the watch after two.
class ScriptedHost : public Korvane::Ravlon::cli::Host {
public:
    std::map<std::string, std::string> files;
    std::istringstream stdinText;
    std::vector<double> pauses;

    // A name that is not in the map gives a null pointer, which the tool reports as a file it
    // cannot read; the real file system is not consulted. The stream gets a copy of the text, so
    // the same file can be opened again.
    std::unique_ptr<std::istream> openFile(const std::string& path) override {
        const auto f = files.find(path);
        if (f == files.end()) return nullptr;
        return std::make_unique<std::istringstream>(f->second);
    }
    std::istream& input() override { return stdinText; }
    bool interactive() override { return false; }
    // Stands for a machine with no adapter plugged in: a command that asks for real hardware gets
    // a simulated USB layer on which no adapter is present, and so fails the same way on any
    // computer that runs the test.
    std::shared_ptr<UsbIo> hardware(const UsbBackendOptions&) override {
        return std::make_shared<SimulatedAdapter>(AdapterPresence::None);
    }
    bool pause(double seconds) override {
        // Records the requested time and returns at once, so a watch with a 5 s interval takes no
        // time. The first call returns true and the second false, which tells the watch to end, as
        // an interruption would.
        pauses.push_back(seconds);
        return pauses.size() < 2;
    }
};

// It does nothing; its address serves as a mark by which the test recognises its own handler after
// the watch. extern "C" gives it the linkage that signal expects of a handler.
extern "C" void testSignalHandler(int) {}

// Files, standard input, real adapters and the waits of --watch come from the
// Context's host, so a program that runs command lines of its own reaches
// nothing outside it; a watch gives back the signal handlers it found.
TEST(CliPieces, CommandLinesTakeFilesInputAdaptersAndPausesFromTheHost) {
    using namespace Korvane::Ravlon::cli;
    ScriptedHost host;
    host.files["t.board"] = "device 0xB0\n  linear11 0x8D 45.5 ro\n";
    host.files["s.rv"] = "get 0x58 READ_TEMPERATURE_1\n";
    host.stdinText.str("get 0x58 READ_TEMPERATURE_1 --raw\n");
    std::ostringstream out;
    std::ostringstream err;
    // The command lines run inside this process and write to std::cout and std::cerr, so both are
    // pointed at strings for the time being. The old buffers have to be put back before out and
    // err are destroyed, or later output would go to buffers that no longer exist.
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    const auto previous = std::signal(SIGINT, testSignalHandler);
    // -1 is none of the tool's exit statuses, so a call that did not return a value would fail the
    // checks below.
    int script = -1, input = -1, watch = -1, missing = -1, real = -1;
    {
        // Each command line gets a Context of its own, as a separate run of the tool would; the
        // host with its files, input and recorded pauses is the part they share.
        Context ctx(host);
        script = runCommandLine(ctx, {"--board", "t.board", "run", "s.rv"}, "");
    }
    {
        Context ctx(host);
        input = runCommandLine(ctx, {"--board", "t.board", "run", "-"}, "");
    }
    {
        Context ctx(host);
        // Ten refreshes are asked for, but the host's second pause ends the watch, so two rows are
        // printed. A watch stopped in this way still counts as a success.
        watch = runCommandLine(ctx, {"--board", "t.board", "telemetry", "0x58", "--watch", "5", "--count",
                                     "10", "--format", "csv"}, "");
    }
    {
        Context ctx(host);
        // The path is made up; that it is refused although other files are known shows that the
        // name goes to the host's map as it stands.
        missing = runCommandLine(ctx, {"--board", "/etc/t.board", "detect"}, "");
    }
    {
        Context ctx(host);
        real = runCommandLine(ctx, {"--adapter", "hid", "detect"}, "");
    }
    // signal returns the handler that was installed until now, so this one call both fetches what
    // the watch left behind and puts the handler from before the test back. It comes before the
    // checks so that the process is in order whatever they find.
    const auto restored = std::signal(SIGINT, previous);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);

    EXPECT_EQ(script, 0);
    EXPECT_EQ(input, 0);
    EXPECT_EQ(watch, 0);
    // Two pauses of the 5 s asked for, taken at once; the second ended the watch.
    EXPECT_EQ(host.pauses, (std::vector<double>{5.0, 5.0}));
    // Each row starts with a time stamp that differs from run to run, so rows are matched by this
    // pattern and replaced by "row". The search for "0xe2d8\n" plus 7, its length, skips the
    // output of the first two command lines.
    const std::regex csvRow("\\S+Z,0x58,0,,,,,,,45.5,,,,,,,,,,,\n");
    EXPECT_EQ(std::regex_replace(out.str().substr(out.str().find("0xe2d8\n") + 7), csvRow, "row\n"),
              std::string("time,address,page,vout_mode,VIN(V),IIN(A),VCAP(V),VOUT(V),IOUT(A),TEMP1(C),TEMP2(C),"
                          "TEMP3(C),FAN1(RPM),FAN2(RPM),FAN3(RPM),FAN4(RPM),DUTY(%),FREQ(kHz),POUT(W),PIN(W),"
                          "status\nrow\nrow\n"));
    EXPECT_EQ(out.str().substr(0, 14), "45.5 C\n0xe2d8\n");
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(real, 1);
    // The notice is expected three times, for the three command lines that open the simulated
    // board. The missing board file fails before the simulator serves, and --adapter hid does not
    // use it, so these two leave just their error lines.
    const std::string notice = std::string("ravlon: ") + kSimulatorNotice + "\n";
    EXPECT_EQ(err.str(), notice + notice + notice +
              "ravlon: board file /etc/t.board: cannot read /etc/t.board\n"
              "ravlon: no HID adapter found (HID 0x1209:0x0001)\n");
    EXPECT_EQ(restored, testSignalHandler) << "the watch put back the handler it found";
}

}  // namespace

#else

// Keeps one test of this file in a build without the tool, so the report shows a skip with its
// reason instead of nothing at all.
TEST(Cli, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
