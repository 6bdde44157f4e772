// Runs the built command-line tool end to end for the tests of tests/cli: the
// binary runs as a child process against the simulated default board (or a
// board file), and its standard output, standard error and exit status are
// returned; the boards and tables the tests share.
#pragma once

#include <algorithm>
#include <atomic>
#include <csignal>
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
#include "Errors.h"
#include "ForwardingUsbIo.h"
#include "FrameTrace.h"
#include "Host.h"
#include "JsonWriter.h"
#include "PageSelection.h"
#include "SessionScript.h"
#include "Telemetry.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/ChildProcess.h"

namespace cli_run {

using namespace Korvane::Ravlon;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The file's text, with "\n" line ends whatever the platform wrote.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Korvane::Ravlon::testing::withNewlines(text.str());
}

// A scratch directory of the test's own (each test runs in its own process).
inline const std::string& scratch() {
    static const std::string dir = Korvane::Ravlon::testing::makeScratchFolder("ravlon_cli_");
    return dir;
}

inline std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The environment of the child: ours without RAVLON_ settings, plus `extra`;
// the simulator (RAVLON_ADAPTER=sim) unless `extra` names an adapter.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (std::string& e : Korvane::Ravlon::testing::currentEnvironment()) {
        if (e.rfind("RAVLON_", 0) != 0 && e.rfind("XDG_CACHE_HOME=", 0) != 0 &&
            e.rfind("LOCALAPPDATA=", 0) != 0) {
            env.push_back(std::move(e));
        }
    }
    // What telemetry learns is kept in a cache folder of the test's own.
    const bool ownCache = std::any_of(extra.begin(), extra.end(), [](const std::string& e) {
        return e.rfind("XDG_CACHE_HOME=", 0) == 0;
    });
    if (!ownCache) env.push_back("XDG_CACHE_HOME=" + scratch() + "/cache");
#ifdef _WIN32
    // Windows' cache folder comes first (LOCALAPPDATA).
    if (!ownCache) env.push_back("LOCALAPPDATA=" + scratch() + "/cache");
#endif
    env.insert(env.end(), extra.begin(), extra.end());
    const bool named = std::any_of(extra.begin(), extra.end(), [](const std::string& e) {
        return e.rfind("RAVLON_ADAPTER=", 0) == 0;
    });
    if (!named) env.emplace_back("RAVLON_ADAPTER=sim");
    return env;
}

// Standard error without the line that says the simulator serves (its own
// tests check it), so the checks here see the command's messages alone.
inline std::string withoutSimulatorNotice(std::string err) {
    const std::string notice =
        std::string("ravlon: ") + Korvane::Ravlon::cli::kSimulatorNotice + "\n";
    if (const auto at = err.find(notice); at != std::string::npos) err.erase(at, notice.size());
    return err;
}

// Runs `ravlon <args>` with `input` on standard input; standard output goes
// to `outPath` when one is given (and is then not read back).
inline Result ravlon(std::vector<std::string> args, const std::string& input = "",
                     const std::vector<std::string>& extraEnv = {},
                     const std::string& outPath = "") {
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

inline const std::string kTelemetryTable =
    "ADDR  PAGE  VOUT_MODE  VIN(V)  IIN(A)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  PIN(W)  STATUS\n"
    "0x58     0       0x17   12.00       -    1.199    15.25     45.50    18.31       -  ok\n"
    "0x58     1       0x14   12.00       -   3.3010    4.500     41.00    14.84       -  ok\n"
    "0x5a     0       0x16   12.09       -    1.100     8.00     39.50     8.80       -  ok\n"
    "0x5a     1       0x15   12.09       -   1.7998    2.250     38.00    4.047       -  ok\n"
    "0x20     0       0x18   12.05   3.199   12.000        -     36.00        -   38.50  -\n";

// A board whose rails use each VOUT_MODE mode, and a device with faults.
inline const std::string kVoutBoard =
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

inline const std::string kFaultBoard =
    "device 0xB0 pages 1 name faulty\n"
    "  byte 0x78 0x44 ro\n"
    "  word 0x79 0x8844 ro\n"
    "  byte 0x7A 0x80 ro\n"
    "  byte 0x7D 0x40 ro\n"
    "  byte 0x7E 0x00 ro\n"
    "  vout_mode -9\n"
    "  linear16 0x8B 1.4 ro\n"
    "  linear11 0x8D 95.0 ro\n";

struct Case {
    std::vector<std::string> args;
    std::string out;
};

// Each command exits 0 with exactly that output and nothing on standard error.
inline void expectOutputs(const std::vector<Case>& cases,
                          const std::vector<std::string>& prefix = {}) {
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

struct ErrorCase {
    std::vector<std::string> args;
    std::string message;  // a part of the one line
};

// Each command exits `status` with one error line holding the message and no output.
inline void expectErrors(const std::vector<ErrorCase>& cases, int status,
                         const std::vector<std::string>& prefix = {}) {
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

}  // namespace cli_run
