// The tool's board files, trace, confirmation of real-adapter writes, help.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

// device takes the 8-bit address, so 0x20 in the file is 0x10 on the command line and in the
// output. Quantities the device does not have show as '-' in the telemetry table, and so does its
// missing VOUT_MODE.
TEST(CliBoard, BoardFileDescribesTheSimulatedBus) {
    const std::string board = writeFile("probe.board",
                                        "device 0x20 inverted-pec name probe\n"
                                        "  byte 0x98 0x11 ro\n"
                                        "  linear11 0x88 5.0 ro\n");
    // 0x20 shifted right by one is 0x10; the form is named in the JSON so that a reader need not
    // guess it.
    EXPECT_EQ(ravlon({"--board", board, "--json", "detect"}).out,
              "{\"form\":\"7-bit\",\"addresses\":[\"0x10\"]}\n");
    const Result telemetry = ravlon({"--board", board, "telemetry", "0x10"});
    EXPECT_EQ(telemetry.status, 0);
    EXPECT_EQ(telemetry.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)\n"
              "0x10     0          -   5.000        -        -         -        -\n");
    // A device that expects the complemented PEC answers --pec inverted.
    const Result pec =
        ravlon({"--board", board, "--pec", "inverted", "get", "0x10", "PMBUS_REVISION"});
    EXPECT_EQ(pec.status, 0);
    EXPECT_EQ(pec.out, "0x11\n");

    // The bad keyword stands on the second line, and the error has to name the file and that line.
    // A board that cannot be parsed is a usage error, status 2.
    const std::string broken = writeFile("broken.board", "device 0x20\n  bogus 1\n");
    const Result bad = ravlon({"--board", broken, "detect"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ravlon: board file " + broken + ":2: unknown keyword 'bogus'\n");
}

TEST(CliTrace, BusTranscriptOfTheSimulatorOnStandardError) {
    // A command can be given by its code. The low byte comes first on the bus, so 66 then 02 is
    // the word 0x0266, and --raw keeps it to a single frame.
    const Result r = ravlon({"--trace", "get", "0x58", "0x8B", "--raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0x0266\n");
    EXPECT_EQ(r.err, "S B0 W A 8B A Sr B1 R A 66 A 02 N P\n-- 1 frame\n");
    // Scaled: VOUT_MODE first, in the same session.
    const Result scaled = ravlon({"--trace", "get", "0x58", "READ_VOUT"});
    // The first frame returns VOUT_MODE 0x17, linear with exponent -9. The word 0x0266 is 614, and
    // 614 / 512 gives the 1.199 V shown elsewhere.
    EXPECT_EQ(scaled.err,
              "S B0 W A 20 A Sr B1 R A 17 N P\nS B0 W A 8B A Sr B1 R A 66 A 02 N P\n-- 2 frames\n");
}

TEST(CliConfirmation, RealAdapterWritesAskFirstTheSimulatorNever) {
    // Declined: a raw write is known before the adapter opens, so no adapter
    // is needed to see it; a declined confirmation has its own status.
    const Result declined = ravlon({"--adapter", "hid", "set", "0x58", "OPERATION", "0x80"}, "n\n");
    EXPECT_EQ(declined.status, 3);
    EXPECT_EQ(declined.out, "");
    // The question goes to standard error, which leaves standard output empty for scripts. It ends
    // without a newline, so the refusal follows on the same line.
    EXPECT_EQ(declined.err,
              "ravlon: write 0x80 to OPERATION (0x01) at 0x58? (real adapter: --adapter hid) [y/N] "
              "ravlon: not confirmed, nothing written\n");
    // --raw matters here: a value in volts would need VOUT_MODE from the device before the
    // question could show the word to be written. The page is part of the question too.
    const Result paged = ravlon(
        {"--adapter", "hid", "set", "0x20", "VOUT_COMMAND", "0x0190", "--raw", "--page", "0"},
        "no\n");
    EXPECT_EQ(paged.status, 3);
    EXPECT_NE(paged.err.find("write 0x0190 to VOUT_COMMAND (0x21) at 0x20 page 0?"),
              std::string::npos)
        << paged.err;
    // The adapter comes from the environment this time and is asked about just the same. Input
    // that ends without an answer counts as a no, and a newline is put before the refusal.
    const Result legacy = ravlon({"parallel", "0x00FF"}, "", {"RAVLON_ADAPTER=legacy"});
    EXPECT_EQ(legacy.status, 3);
    EXPECT_NE(legacy.err.find("(real adapter: --adapter legacy) [y/N] \nravlon: not confirmed"),
              std::string::npos)
        << legacy.err;

    // The "n" waits on standard input, yet the write succeeds and nothing is asked: the simulator
    // does not read a confirmation.
    const Result sim = ravlon({"set", "0x58", "OPERATION", "0x80"}, "n\n");
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.err, "");
}

TEST(CliHelp, EverySubcommandHelpsWithExamples) {
    // A new subcommand belongs in this list, which drives the checks of its own help and of its
    // mention in the top-level help.
    const char* subcommands[] = {
        "detect",   "pages",      "get",         "set",        "status",    "clear-faults",
        "commands", "block-read", "block-write", "call",       "transfer",  "alert-mask",
        "dump",     "run",        "shell",       "completion", "telemetry", "linear11",
        "linear16", "parallel",   "info"};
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
    // Both numbers are compared literally, so a change of the tool's or the library's version has
    // to be made here as well.
    EXPECT_EQ(version.out, "ravlon 5.0.4 (library 5.0.4.8215)\n");
}

}  // namespace
