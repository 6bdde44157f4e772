// The command-line tool end to end: the built binary runs as a child process
// against the simulated default board (or a board file), and its standard
// output, standard error and exit status are checked. A few of the tool's
// pieces (JSON strings, the frame trace of real adapters) are tested directly.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_PATH

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ForwardingUsbIo.h"
#include "FrameTrace.h"
#include "Errors.h"
#include "Telemetry.h"
#include "JsonWriter.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

extern char** environ;

namespace {

using namespace Korvane::Ravlon;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch directory of the test's own (each test runs in its own process).
const std::string& scratch() {
    static const std::string dir = [] {
        std::string pattern = ::testing::TempDir() + "ravlon_cli_XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return dir;
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The environment of the child: ours without RAVLON_ settings, so the tool
// chooses its adapter as a fresh shell would, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("RAVLON_", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Runs `ravlon <args>` with `input` on standard input; standard output goes
// to `outPath` when one is given (and is then not read back).
Result ravlon(std::vector<std::string> args, const std::string& input = "",
              const std::vector<std::string>& extraEnv = {}, const std::string& outPath = "") {
    const std::string in = writeFile("stdin", input);
    const std::string out = outPath.empty() ? scratch() + "/stdout" : outPath;
    const std::string err = scratch() + "/stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), RAVLON_CLI_PATH);
    std::vector<std::string> env = childEnvironment(extraEnv);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, RAVLON_CLI_PATH, &files, nullptr, pointers(args).data(),
                    pointers(env).data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    if (outPath.empty()) r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

const std::string kTelemetryTable =
    "ADDR  PAGE  VOUT_MODE  VIN(V)  IIN(A)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  PIN(W)\n"
    "0xb0     0       0x17  12.000       -    1.199   15.250      45.5    18.31       -\n"
    "0xb0     1       0x14  12.000       -    3.301    4.500      41.0    14.84       -\n"
    "0xb4     0       0x16  12.094       -    1.100    8.000      39.5     8.80       -\n"
    "0xb4     1       0x15  12.094       -    1.800    2.250      38.0     4.05       -\n"
    "0x40     0       0x18  12.047   3.199   12.000        -      36.0        -   38.50\n";

// --- Golden outputs on the default board -----------------------------------

TEST(CliDetect, GridOfTheDefaultBoardInBothAddressForms) {
    const Result eight = ravlon({"detect"});
    EXPECT_EQ(eight.status, 0);
    EXPECT_EQ(eight.err, "");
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

    const Result seven = ravlon({"detect", "--7bit"});
    EXPECT_EQ(seven.status, 0);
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

    EXPECT_EQ(ravlon({"--json", "detect"}).out, "{\"form\":\"8-bit\",\"addresses\":[64,176,180,184]}\n");
    EXPECT_EQ(ravlon({"detect", "--7bit", "--json"}).out,
              "{\"form\":\"7-bit\",\"addresses\":[32,88,90,92]}\n");
}

TEST(CliTelemetry, TableOfTheDefaultBoard) {
    const Result r = ravlon({"--adapter", "sim", "telemetry", "0xB0", "0xB4", "0x40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kTelemetryTable);
}

TEST(CliTelemetry, WithoutAddressesEveryDeviceThatAnswers) {
    const Result all = ravlon({"telemetry"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    // The rows of kTelemetryTable, in rising address order, then the four
    // pages of the lab regulator at 0xB8 (one page per VOUT_MODE mode).
    const std::size_t header = kTelemetryTable.find('\n') + 1;
    const std::size_t monitor = kTelemetryTable.find("0x40");
    const std::string known = kTelemetryTable.substr(0, header) + kTelemetryTable.substr(monitor) +
                              kTelemetryTable.substr(header, monitor - header);
    ASSERT_EQ(all.out.substr(0, known.size()), known);
    std::istringstream lab(all.out.substr(known.size()));
    std::vector<std::string> pages;
    for (std::string line; std::getline(lab, line);) pages.push_back(line.substr(0, 10));
    EXPECT_EQ(pages, (std::vector<std::string>{"0xb8     0", "0xb8     1", "0xb8     2", "0xb8     3"}));

    const Result none = ravlon({"--board", writeFile("empty.board", "# no device\n"), "telemetry"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "ravlon: telemetry: no device answers on the bus\n");
}

TEST(CliTelemetry, JsonOfOneDevice) {
    const Result r = ravlon({"--json", "telemetry", "0x40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"devices\":[{\"address\":64,\"page\":0,\"vout_mode\":24,\"readings\":{"
              "\"READ_VIN\":{\"raw\":54019,\"value\":12.046875,\"unit\":\"V\"},"
              "\"READ_IIN\":{\"raw\":49971,\"value\":3.19921875,\"unit\":\"A\"},"
              "\"READ_VOUT\":{\"raw\":3072,\"value\":12,\"unit\":\"V\"},"
              "\"READ_TEMPERATURE_1\":{\"raw\":57920,\"value\":36,\"unit\":\"C\"},"
              "\"READ_PIN\":{\"raw\":57960,\"value\":38.5,\"unit\":\"W\"}}}]}\n");
}

// Each refresh after the first costs a handful of frames instead of one
// exchange per transaction, shows the same table, and every device's PAGE is
// put back at the end.
TEST(CliTelemetry, WatchRefreshesInBundleModeAndPutsPagesBack) {
    const Result r = ravlon({"--trace", "telemetry", "0xB0", "0xB4", "0x40", "--watch", "0",
                             "--count", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "refresh 1\n" + kTelemetryTable + "\nrefresh 2\n" + kTelemetryTable +
                         "\nrefresh 3\n" + kTelemetryTable + "\n");

    std::vector<int> frames;
    const std::regex count("^-- (\\d+) frames?$");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, count)) frames.push_back(std::stoi(m[1]));
    }
    // Discovery, two refreshes, putting PAGE back.
    ASSERT_EQ(frames.size(), 4u) << r.err;
    // A refresh reads 5 VOUT_MODE bytes and 25 words and writes PAGE twice:
    // 151 pairs, 32 transactions; 31 pairs fit a frame.
    EXPECT_LE(frames[1], 6);
    EXPECT_LE(frames[2], 6);
    EXPECT_GT(frames[0], 32);
    const std::string tail = r.err.substr(r.err.rfind("-- " + std::to_string(frames[2])));
    EXPECT_NE(tail.find("S B0 W A 00 A 00 A P"), std::string::npos) << tail;
    EXPECT_NE(tail.find("S B4 W A 00 A 00 A P"), std::string::npos) << tail;
}

TEST(CliTelemetry, OnePageAndADeviceThatIsNotThere) {
    const Result r = ravlon({"telemetry", "0xB0", "0xB2", "--page", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)\n"
              "0xb0     1       0x14  12.000    3.301    4.500      41.0    14.84\n");
    EXPECT_EQ(r.err, "ravlon: telemetry: read of PAGE at 0xb2 failed (Failed)\n");
}

TEST(CliPages, TheLibraryScanLinesAsTheyStand) {
    const Result r = ravlon({"pages"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Checking starting pages\nSA=40 Page=00\nSA=B0 Page=00\nSA=B4 Page=00\nSA=B8 Page=00\n");
    EXPECT_EQ(ravlon({"--json", "pages"}).out,
              "{\"pages\":[{\"address\":64,\"page\":0},{\"address\":176,\"page\":0},"
              "{\"address\":180,\"page\":0},{\"address\":184,\"page\":0}]}\n");
}

// --- Register, block and adapter operations ------------------------------------

TEST(CliOperations, OutputOfEachOperation) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        // Written, then read back over the bus: the device took the value.
        {{"set", "word", "0x21", "0xB0", "1.25", "--linear16", "--page", "1", "--readback"},
         "1.25 (0x1400)\n"},
        {{"set", "ppw", "0x21", "0xB0", "0x0280", "--page", "1", "--readback"}, "0x0280\n"},
        {{"set", "b", "0x01", "0xB0", "0x40", "--readback", "--delay", "1"}, "0x40\n"},
        {{"set", "send", "0x03", "0xB0"}, ""},
        {{"--json", "set", "word", "0x21", "0xB0", "1.25", "--linear16", "--readback"},
         "{\"address\":176,\"command\":33,\"kind\":\"ReadWriteWord\",\"page\":null,"
         "\"value\":640,\"real\":1.25,\"readback\":640}\n"},
        {{"get", "word", "0x8B", "0xB0", "--page", "1", "--linear16"}, "3.301025390625 (0x34d1)\n"},
        {{"get", "ppw", "0x8C", "0xB0", "--page", "1"}, "0xca40\n"},
        {{"get", "READWRITEEXTENDED", "0x10", "0xB0"}, "0x1234\n"},
        {{"get", "d16", "0x1234", "0xB0"}, "0xcafe\n"},
        {{"get", "receive", "0", "0x40"}, "0x00\n"},
        {{"--pec", "on", "get", "bp", "0x98", "0xB0"}, "0x33\n"},
        {{"--json", "get", "w", "0x8B", "0xB0", "--linear16"},
         "{\"address\":176,\"command\":139,\"kind\":\"ReadWriteWord\",\"page\":null,"
         "\"value\":614,\"real\":1.19921875}\n"},
        {{"block-read", "0x99", "0xB0", "7"}, "0x4b 0x4f 0x52 0x56 0x41 0x4e 0x45\n"},
        {{"--pec", "on", "block-read", "0x9B", "0xB0", "2"}, "0x41 0x32\n"},
        {{"block-write", "0x9E", "0xB0", "0x53", "0x4E"}, ""},
        {{"call", "0xE0", "0xB0", "1", "2", "3"}, "0x03 0x02 0x01\n"},
        {{"alert-mask", "0xB0", "0x7A"}, "0x00\n"},
        {{"alert-mask", "0xB0", "0x7A", "0x10"}, ""},
        {{"linear11", "3.3"}, "0xc34d (3.30078125)\n"},
        {{"linear11", "--", "-1"}, "0xb400 (-1)\n"},
        {{"linear11", "--decode", "010"}, "10\n"},  // decimal, not octal
        {{"linear16", "1.2", "--exponent", "-9"}, "0x0266 (1.19921875)\n"},
        {{"linear16", "--decode", "0xA000", "--vout-mode", "0x14"}, "-6\n"},
        // Beyond the 16-bit mantissa the nearest word, never one cut to 16 bits.
        {{"linear16", "100000", "--exponent", "0"}, "0x7fff (32767)\n"},
        {{"linear16", "-100000", "--exponent", "0"}, "0x8000 (-32768)\n"},
        {{"parallel"}, "0x0000\n"},
        {{"info"}, "library   5.0.4.8215\nadapter   simulated HID adapter\nfirmware  1 (at least 1 needed)\n"},
        {{"--json", "info"},
         "{\"library\":\"5.0.4.8215\",\"adapter\":\"sim\",\"hid\":true,\"firmware\":1,"
         "\"minimum_firmware\":1}\n"},
    };
    for (const Case& c : cases) {
        const Result r = ravlon(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

TEST(CliOperations, DumpMarksCodesThatNack) {
    const Result bytes = ravlon({"dump", "0xB0"});
    ASSERT_EQ(bytes.status, 0);
    std::istringstream lines(bytes.out);
    std::string header, row0, row1;
    std::getline(lines, header);
    std::getline(lines, row0);
    std::getline(lines, row1);
    EXPECT_EQ(header, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    // PAGE, OPERATION, ON_OFF_CONFIG; CLEAR_FAULTS is a send-byte command.
    EXPECT_EQ(row0, "00: 00 80 17 XX XX XX XX XX XX XX XX XX XX XX XX XX    .??XXXXXXXXXXXXX");
    EXPECT_EQ(row1, "10: 00 XX XX XX XX XX XX XX XX b0 XX XX XX XX XX XX    .XXXXXXXX?XXXXXX");
    EXPECT_EQ(std::count(bytes.out.begin(), bytes.out.end(), '\n'), 17);

    const Result words = ravlon({"dump", "0xB0", "--word", "--page", "1"});
    ASSERT_EQ(words.status, 0);
    EXPECT_NE(words.out.find("\n88: d300 XXXX XXXX 34d1 ca40 e290 XXXX XXXX\n"), std::string::npos)
        << words.out;
}

// --- Errors ------------------------------------------------------------------

TEST(CliErrors, UsageErrorsExitTwoWithOneLineAndSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // a part of the one line
    };
    const Case cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
        {{"get", "word", "0x8B"}, "ADDR is required (see ravlon get --help)"},
        {{"get", "wurd", "0x8B", "0xB0"}, "unknown kind 'wurd'"},
        {{"get", "send", "0x03", "0xB0"}, "SendByte is a write kind; use set"},
        {{"set", "ReceiveByte", "0", "0xB0"}, "ReceiveByte is a read kind; use get"},
        {{"get", "block", "0x99", "0xB0"}, "blocks have their own commands"},
        {{"get", "word", "0x8B", "0xB1"}, "address '0xB1' has the read bit set"},
        {{"get", "word", "0x18B", "0xB0"}, "command code '0x18B' is above the largest, 0xff"},
        {{"get", "word", "zz", "0xB0"}, "command code 'zz' is not a number"},
        {{"get", "receive", "5", "0x40"}, "ReceiveByte sends no command code"},
        {{"get", "byte", "0x98", "0xB0", "--linear11"}, "ReadWriteByte reads no word"},
        {{"get", "ppw", "0x8B", "0xB0", "--page", "1", "--linear16"}, "would not match the page"},
        {{"get", "ppw", "0x8B", "0xB0", "--linear16"}, "would not match the page"},
        {{"set", "word", "0x21", "0xB0", "0x0280", "--page", "1", "--group"},
         "--page would put PAGE back inside the group"},
        {{"set", "byte", "0x01", "0xB0"}, "ReadWriteByte needs a VALUE"},
        {{"set", "byte", "0x01", "0xB0", "0x100"}, "value '0x100' is above the largest, 0xff"},
        {{"set", "send", "0x03", "0xB0", "1"}, "SendByte writes no value"},
        {{"set", "byte", "0x01", "0xB0", "1", "--group", "--readback"}, "--readback cannot follow"},
        {{"set", "send", "0x03", "0xB0", "--readback"}, "SendByte has no value to read back"},
        {{"set", "word", "0x21", "0xB0", "x", "--linear16"}, "value 'x' is not a real number"},
        {{"block-read", "0x99", "0xB0", "28"}, "a block read of 28 bytes does not fit one frame"},
        {{"--pec", "on", "block-write", "0x9E", "0xB0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
          "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24",
          "25", "26", "27", "28"},
         "at most 27 with PEC"},
        {{"telemetry", "0xB0", "--count", "3"}, "--count bounds --watch"},
        {{"telemetry", "0xB0", "--watch", "-1"}, "lies outside 0..86400"},
        {{"linear16", "1.2"}, "give the exponent"},
        {{"linear16", "1.2", "--exponent", "16"}, "exponent '16' lies outside -16..15"},
        {{"--pec", "sometimes", "detect"}, "--pec 'sometimes': expected off, on or inverted"},
        {{"--adapter", "serial", "detect"}, "--adapter 'serial'"},
        {{"--adapter", "hid", "--board", "x.board", "detect"}, "it needs --adapter sim"},
        {{"--board", "/nonexistent/board", "detect"}, "board file /nonexistent/board: cannot read"},
    };
    for (const Case& c : cases) {
        const Result r = ravlon(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err.rfind("ravlon: ", 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    }
    const Result environment = ravlon({"info"}, "", {"RAVLON_ADAPTER=carrier-pigeon"});
    EXPECT_EQ(environment.status, 2);
    EXPECT_EQ(environment.err,
              "ravlon: RAVLON_ADAPTER='carrier-pigeon': expected hid, legacy, sim or auto\n");
}

TEST(CliErrors, SetPointsThatNoWordCarriesAreRefusedBeforeTheWrite) {
    // VOUT_MODE 0x14 of page 1 (exponent -12) carries at most 8 V.
    const Result linear16 =
        ravlon({"--trace", "set", "word", "0x21", "0xB0", "12", "--linear16", "--page", "1"});
    EXPECT_EQ(linear16.status, 2);
    EXPECT_NE(linear16.err.find("ravlon: value 12 does not fit LINEAR16 with VOUT_MODE 0x14: the "
                                "nearest word, 0x7fff, is 7.999755859375\n"),
              std::string::npos)
        << linear16.err;
    EXPECT_EQ(linear16.err.find(" 21 A"), std::string::npos) << "VOUT_COMMAND never written";

    const Result linear11 = ravlon({"set", "word", "0x21", "0xB0", "-1e9", "--linear11"});
    EXPECT_EQ(linear11.status, 2);
    EXPECT_EQ(linear11.err, "ravlon: value -1e+09 does not fit LINEAR11: the nearest word, "
                            "0x7c00, is -33554432\n");
    // Within the range, rounding to the nearest step is what a word does.
    EXPECT_EQ(ravlon({"set", "word", "0x21", "0xB0", "1.2", "--linear16", "--readback"}).out,
              "1.19921875 (0x0266)\n");
}

TEST(CliErrors, OutputThatCannotBeWrittenIsAFailure) {
    const Result r = ravlon({"detect"}, "", {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravlon: standard output could not be written\n");
}

TEST(CliErrors, FailedTransactionsExitOneNamingAddressCommandAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string out = "";
    };
    const Case cases[] = {
        {{"get", "word", "0x8B", "0xB2"},
         "ravlon: read of ReadWriteWord 0x8b at 0xb2 failed (Failed)\n"},
        {{"set", "byte", "0x98", "0xB0", "1"},  // PMBUS_REVISION is read-only
         "ravlon: write to ReadWriteByte 0x98 at 0xb0 failed (Failed)\n"},
        {{"get", "word", "0x8B", "0xB0", "--page", "5"},
         "ravlon: selecting page 5 at 0xb0 failed (Failed)\n"},
        {{"block-read", "0x99", "0xB2", "3"}, "ravlon: block read of 0x99 at 0xb2 failed (Failed)\n"},
        {{"call", "0xE0", "0xB2", "1"}, "ravlon: process call of 0xe0 at 0xb2 failed (Failed)\n"},
        {{"alert-mask", "0xB2", "0x7A"},
         "ravlon: read of SMBALERT_MASK of 0x7a at 0xb2 failed (Failed)\n"},
        {{"telemetry", "0xB2"}, "ravlon: telemetry: no READ_ command answers at 0xb2\n"},
        // The devices send the standard PEC; the library's console line
        // joins the one error line.
        {{"--pec", "inverted", "get", "bp", "0x98", "0xB0"},
         "ravlon: read of ReadWriteByteWithPEC 0x98 at 0xb0 failed (Failed): "
         "Bad PEC value received via Read Byte\n"},
    };
    for (const Case& c : cases) {
        const Result r = ravlon(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, c.out) << what;
    }
    // In JSON mode too standard output carries nothing but JSON.
    const Result json = ravlon({"--json", "--pec", "inverted", "get", "bp", "0x98", "0xB0"});
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err,
              "ravlon: read of ReadWriteByteWithPEC 0x98 at 0xb0 failed (Failed): "
              "Bad PEC value received via Read Byte\n");
}

// --- Board files, trace, confirmation, help -----------------------------------

TEST(CliBoard, BoardFileDescribesTheSimulatedBus) {
    const std::string board = writeFile("probe.board",
                                        "device 0x20 inverted-pec name probe\n"
                                        "  byte 0x98 0x11 ro\n"
                                        "  linear11 0x88 5.0 ro\n");
    EXPECT_EQ(ravlon({"--board", board, "--json", "detect"}).out,
              "{\"form\":\"8-bit\",\"addresses\":[32]}\n");
    const Result telemetry = ravlon({"--board", board, "telemetry", "0x20"});
    EXPECT_EQ(telemetry.status, 0);
    EXPECT_EQ(telemetry.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)\n"
              "0x20     0          -   5.000        -        -         -        -\n");
    // A device that expects the complemented PEC answers --pec inverted.
    const Result pec = ravlon({"--board", board, "--pec", "inverted", "get", "bp", "0x98", "0x20"});
    EXPECT_EQ(pec.status, 0);
    EXPECT_EQ(pec.out, "0x11\n");

    const std::string broken = writeFile("broken.board", "device 0x20\n  bogus 1\n");
    const Result bad = ravlon({"--board", broken, "detect"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ravlon: board file " + broken + ":2: unknown keyword 'bogus'\n");
}

TEST(CliTrace, BusTranscriptOfTheSimulatorOnStandardError) {
    const Result r = ravlon({"--trace", "get", "word", "0x8B", "0xB0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0x0266\n");
    EXPECT_EQ(r.err, "S B0 W A 8B A Sr B1 R A 66 A 02 N P\n-- 1 frame\n");
}

TEST(CliConfirmation, RealAdapterWritesAskFirstTheSimulatorNever) {
    // Declined: nothing is opened, so no adapter is needed to see it.
    const Result declined = ravlon({"--adapter", "hid", "set", "byte", "0x01", "0xB0", "0x80"}, "n\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(declined.out, "");
    EXPECT_EQ(declined.err,
              "ravlon: write 0x80 to ReadWriteByte 0x01 at 0xb0 on the real adapter (--adapter hid). "
              "Continue? [y/N] ravlon: write 0x80 to ReadWriteByte 0x01 at 0xb0: not confirmed, "
              "nothing written\n");
    const Result legacy =
        ravlon({"parallel", "0x00FF"}, "", {"RAVLON_ADAPTER=legacy"});
    EXPECT_EQ(legacy.status, 1);
    EXPECT_NE(legacy.err.find("(--adapter legacy). Continue? [y/N] \nravlon: write 0x00ff to the "
                              "parallel port: not confirmed"),
              std::string::npos)
        << legacy.err;

    const Result sim = ravlon({"set", "byte", "0x01", "0xB0", "0x80"}, "n\n");
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.err, "");
}

TEST(CliHelp, EverySubcommandHelpsWithExamples) {
    const char* subcommands[] = {"detect", "pages", "get", "set", "block-read", "block-write",
                                 "call", "alert-mask", "dump", "telemetry", "linear11",
                                 "linear16", "parallel", "info"};
    for (const char* sub : subcommands) {
        const Result r = ravlon({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find(std::string("Usage: ravlon ") + sub), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Examples:\n  ravlon "), std::string::npos) << sub;
    }
    const Result top = ravlon({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* sub : subcommands) EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
}

// --- Pieces of the tool ----------------------------------------------------------

TEST(CliPieces, JsonStringsAreEscapedAndStayValid) {
    using Korvane::Ravlon::cli::jsonString;
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    EXPECT_EQ(jsonString("a\nb\tc\r\b\f"), "\"a\\nb\\tc\\r\\b\\f\"");
    EXPECT_EQ(jsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    EXPECT_EQ(jsonString("\xc3\xa9"), "\"\\u00c3\\u00a9\"");
    EXPECT_EQ(jsonString(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"");

    std::ostringstream out;
    Korvane::Ravlon::cli::JsonWriter json(out);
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
    Ravlon server(std::make_shared<Korvane::Ravlon::cli::FrameTraceUsbIo>(sim, trace));
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x98, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x33u);
    // Request: 4 pairs (header with its sequence bits), answer: success bit
    // and the byte read in the last pair's data slot.
    const std::regex request("> [0-9a-f]4 08 b0 00 98 08 b1 11 00 00\n");
    const std::regex answer("< [0-9a-f]1 08 b0 00 98 08 b1 11 33 00\n");
    EXPECT_TRUE(std::regex_search(trace.str(), request)) << trace.str();
    EXPECT_TRUE(std::regex_search(trace.str(), answer)) << trace.str();
}

// The write of frame `failWrite` (counted from arming) is cut short, so that
// frame never reaches the bus.
class FailingWriteUsbIo : public Korvane::Ravlon::cli::ForwardingUsbIo {
public:
    using ForwardingUsbIo::ForwardingUsbIo;
    void failWrite(int n) { remaining_ = n; }

    std::int32_t WriteUsbFile(std::intptr_t h, const std::uint8_t* b, std::uint32_t n,
                              std::uint32_t* written, std::intptr_t o) override {
        if (remaining_ > 0 && --remaining_ == 0) {
            *written = 0;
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
        const std::uint8_t original = sim->pmbusDevice(0xB0)->page();
        Korvane::Ravlon::cli::Telemetry telemetry(server, {0xB0, 0xB4}, std::nullopt);
        std::vector<std::string> errors;
        ASSERT_EQ(telemetry.discover(errors).size(), 4u);
        for (int i = 0; i < before; ++i) EXPECT_NO_THROW(telemetry.refresh());
        usb->failWrite(lost);
        EXPECT_THROW(telemetry.refresh(), Korvane::Ravlon::cli::BusError);
        EXPECT_TRUE(telemetry.restorePages(errors));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(sim->pmbusDevice(0xB0)->page(), original);
        EXPECT_EQ(sim->pmbusDevice(0xB4)->page(), original);
    }
}

}  // namespace

#else

TEST(Cli, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
