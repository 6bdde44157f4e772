// The tool's blocks, PEC, sessions, capture, transfers, completion and examples.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

// The length comes from the device's count byte, across frames with the bus
// held; text commands show as text, others as hex with ASCII.
TEST(CliBlocks, LengthFromTheDeviceShownAsTextOrHex) {
    // The count byte sets the length: 7 for MFR_MODEL, 39 for this serial. The dump breaks after
    // 16 bytes, so 39 bytes fill rows of 16, 16 and 7, with the row offset in hex (00, 10, 20).
    expectOutputs({
        {{"get", "0x58", "MFR_MODEL"}, "KV-2R40\n"},
        {{"get", "0x5c", "MFR_SERIAL"}, "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL\n"},
        {{"get", "0x58", "MFR_MODEL", "--raw"},
         "7 bytes\n00: 4b 56 2d 32 52 34 30                              |KV-2R40|\n"},
        {{"block-read", "0x5c", "0x9E"},
         "39 bytes\n"
         "00: 53 49 4d 2d 4c 41 42 2d 30 30 30 30 34 32 2d 32   |SIM-LAB-000042-2|\n"
         "10: 30 32 36 2d 31 32 2d 52 45 56 2d 43 33 2d 51 55   |026-12-REV-C3-QU|\n"
         "20: 41 44 2d 52 41 49 4c                              |AD-RAIL|\n"},
        {{"--pec", "on", "get", "0x5c", "MFR_SERIAL"}, "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL\n"},
        {{"--json", "get", "0x58", "MFR_ID"},
         "{\"address\":\"0x58\",\"command\":\"0x99\",\"name\":\"MFR_ID\",\"kind\":"
         "\"ReadWriteBlock\","
         "\"page\":null,\"count\":7,\"bytes\":[75,79,82,86,65,78,69],\"text\":\"KORVANE\"}\n"},
        {{"block-write", "0x58", "MFR_SERIAL", "--text", "SN01"}, ""},
    });
    // One transaction over three frames: a single START and STOP.
    const Result traced = ravlon({"--trace", "get", "0x5c", "MFR_SERIAL"});
    // B8 and B9 are 0x5c shifted left by one with the write and read bit, 9E is the command. The
    // first byte read, 27, is the count (0x27 is 39), and 53 is the 'S' that begins the serial.
    EXPECT_NE(traced.err.find("S B8 W A 9E A Sr B9 R A 27 A 53 A"), std::string::npos)
        << traced.err;
    // Hex digits hold no 'P', so counting that letter counts the STOP marks. A second one would
    // mean the bus was let go between frames, and the device would start the block again.
    EXPECT_EQ(std::count(traced.err.begin(), traced.err.end(), 'P'), 1) << traced.err;
    EXPECT_NE(traced.err.find("-- 3 frames"), std::string::npos) << traced.err;
    // An empty --text is refused with its own message, apart from the one for data left out
    // altogether, since a block write has to carry a byte.
    expectErrors(
        {{{"block-write", "0x58", "MFR_SERIAL"}, "give the data: BYTE... or --text STRING"},
         {{"block-write", "0x58", "MFR_SERIAL", "--text", ""}, "at least 1 byte"}},
        2);
}

// The word read takes --raw on purpose. A scaled READ_VOUT reads VOUT_MODE first, so the bad PEC
// would be met and reported there, under another command's name.
TEST(CliErrors, BadPecNamesTheExpectedAndTheReceivedCode) {
    // The devices send the standard code; --pec inverted expects its complement.
    const Result word = ravlon({"--pec", "inverted", "get", "0x58", "READ_VOUT", "--raw"});
    // A failure on the bus ends with status 1; status 2 is kept for a command line or script the
    // tool cannot accept.
    EXPECT_EQ(word.status, 1);
    EXPECT_EQ(word.err,
              "ravlon: read of READ_VOUT (0x8b) at 0x58 failed: bad PEC: expected 0x81, received "
              "0x7e: Bad PEC value received via Read Word\n");
    const Result block = ravlon({"--pec", "inverted", "get", "0x58", "MFR_MODEL"});
    EXPECT_EQ(block.status, 1);
    // The block path has a message of its own, without the library's text that closes the word
    // message. Its two codes are complements as well: 0x7a ^ 0x85 is 0xff.
    EXPECT_EQ(block.err,
              "ravlon: block read of MFR_MODEL (0x9a) at 0x58 failed: bad PEC: expected 0x7a, "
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
    EXPECT_EQ(stopped.out,
              "1.250 V\n{\"address\":\"0x58\",\"command\":\"0x01\",\"name\":\"OPERATION\","
              "\"kind\":\"ReadWriteByte\",\"page\":null,\"raw\":\"0x80\",\"value\":null,"
              "\"unit\":\"\"}\n");
    // The script asks for READ_VOUT, yet the error names VOUT_MODE: the format is read before the
    // value, so an absent device fails at that first read.
    EXPECT_EQ(stopped.err,
              "ravlon: " + script +
                  ":6: read of VOUT_MODE (0x20) at 0x59 failed: no device acknowledges the "
                  "address 0x59\n");
    // The same text comes through standard input, for which "-" stands. Going on does not hide the
    // failure: the status is still 1 although the last line succeeds.
    const Result going = ravlon({"run", "--keep-going", "-"}, readAll(script));
    EXPECT_EQ(going.status, 1);
    // This cuts out the last line: the search starts before the closing newline, finds the newline
    // that ends the line above, and takes what follows it. With a single line nothing is found,
    // npos + 1 wraps to 0 and the whole text is compared.
    EXPECT_EQ(going.out.substr(going.out.rfind('\n', going.out.size() - 2) + 1), "1.199 V\n");

    // A group command across lines: the second device's write follows with a
    // repeated START, one STOP at the end.
    const Result group = ravlon({"--trace", "run", "-"},
                                "set 0x58 OPERATION 0x40 --group\nset 0x5a OPERATION 0x40\n");
    // --group leaves the bus held at the end of the line, so both writes must come from one
    // session. B0 and B4 are the write addresses of 0x58 and 0x5a.
    EXPECT_EQ(group.status, 0) << group.err;
    EXPECT_NE(group.err.find("S B0 W A 01 A 40 A"), std::string::npos) << group.err;
    EXPECT_NE(group.err.find("Sr B4 W A 01 A 40 A P"), std::string::npos) << group.err;

    // A folder opens as a file and reads as an empty script: it is refused.
    expectErrors({{{"run", "/nonexistent.rv"}, "script '/nonexistent.rv' cannot be read"},
                  {{"run", scratch()}, "script '" + scratch() + "' cannot be read"}},
                 2);
    // The refusal comes before the file x is looked for; otherwise the message would be that the
    // script cannot be read.
    const Result nested = ravlon({"run", "-"}, "run x\n");
    EXPECT_EQ(nested.status, 2);
    EXPECT_EQ(nested.err, "ravlon: -:1: a session cannot start another (run)\n");
    // Behind global options too: a script that runs itself is refused at its
    // first line rather than recursing until the stack runs out.
    const std::string itself = scratch() + "/itself.rv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(itself) << "-y run --keep-going " << itself << "\n";
    // With --keep-going on both levels, a check that looked at the first word of the line alone
    // would miss the inner run, since -y stands in front of it.
    const Result recursive = ravlon({"run", "--keep-going", itself});
    EXPECT_EQ(recursive.status, 2);
    EXPECT_EQ(recursive.err, "ravlon: " + itself + ":1: a session cannot start another (run)\n");
    const Result shell = ravlon({"run", "-"}, "--quiet shell\n");
    EXPECT_EQ(shell.status, 2);
    EXPECT_EQ(shell.err, "ravlon: -:1: a session cannot start another (shell)\n");
    const Result adapter =
        ravlon({"run", "-"}, "get 0x58 READ_VOUT\n--board x.board get 0x58 READ_VOUT\n");
    EXPECT_EQ(adapter.status, 2);
    EXPECT_NE(adapter.err.find("-:2: a session keeps its adapter and board"), std::string::npos)
        << adapter.err;
    // The message ends with the quote character that was left open, here the single one.
    const Result quote = ravlon({"run", "-"}, "get 0x58 'READ_VOUT\n");
    EXPECT_EQ(quote.err, "ravlon: -:1: unclosed quote '\n");
}

TEST(CliSessions, ShellGoesOnAfterAFailureAndCompletes) {
    const Result shell =
        ravlon({"shell"},
               "get 0x58 READ_VOUT\nfrobnicate\nget 0x58 VOUT_COMMAND\nquit\nget 0x58 READ_VOUT\n");
    EXPECT_EQ(shell.status, 2);
    EXPECT_EQ(shell.out, "1.199 V\n1.199 V\n");
    EXPECT_EQ(shell.err, "ravlon: -:2: unknown subcommand 'frobnicate' (see ravlon --help)\n");

    using Korvane::Ravlon::cli::completions;
    // completions takes the line before the cursor, the word begun, and the subcommands to offer.
    // A short list of its own keeps the expected answers independent of the tool's real
    // subcommands.
    const std::vector<std::string> subs = {"get", "set", "status", "telemetry"};
    EXPECT_EQ(completions("", "s", subs), (std::vector<std::string>{"set", "status"}));
    // The global option and its value have to be stepped over: "--pec on " leaves the subcommand
    // still to be typed, so "te" is completed from the list.
    EXPECT_EQ(completions("--pec on ", "te", subs), (std::vector<std::string>{"telemetry"}));
    // Command names match whatever their case and come back in capitals, so the typed "read_vo" is
    // replaced as a whole rather than extended.
    EXPECT_EQ(completions("get 0x58 ", "read_vo", subs), (std::vector<std::string>{"READ_VOUT"}));
    EXPECT_EQ(completions("get 0x58 READ_VOUT ", "wo", subs),
              (std::vector<std::string>{"word", "word-pec"}));
    std::vector<std::string> words;
    EXPECT_FALSE(Korvane::Ravlon::cli::splitWords("set 0x58 \"MFR_ SERIAL\" a\\ b # c", words));
    // Quotes and the backslash keep a blank inside a word and are dropped themselves, and '#'
    // discards the rest. The false result goes with a line that leaves no quote open.
    EXPECT_EQ(words, (std::vector<std::string>{"set", "0x58", "MFR_ SERIAL", "a b"}));
}

// A device captured once works as its simulated twin: the same telemetry,
// status, blocks and VOUT modes (coefficients included).
TEST(CliCapture, DumpAsBoardGivesATwinThatBoardLoads) {
    // The two devices are compared differently: 0x58 by its whole telemetry table as text, 0x5c by
    // one voltage on page 1 within 0.05 V, because its readings move from run to run.
    for (const char* address : {"0x58", "0x5c"}) {
        SCOPED_TRACE(address);
        const Result dump = ravlon({"dump", address, "--as-board"});
        // An assertion that ends the test is needed here, as a failed dump would leave nothing to
        // load as a board.
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string twin = writeFile("twin.board", dump.out);
        // The lab regulator's readings have noise: compare where they cannot move.
        const std::vector<std::string> commands =
            std::string(address) == "0x58"
                ? std::vector<std::string>{"telemetry"}
                : std::vector<std::string>{"get", address, "READ_VOUT", "--page", "1"};
        std::vector<std::string> original = commands, copy = commands;
        // The default board has several devices, so the original is asked by address. The twin's
        // board holds the captured device alone, and telemetry without an address finds it there.
        if (commands[0] == "telemetry") original.push_back(address);
        copy.insert(copy.begin(), {"--board", twin});
        const Result a = ravlon(original);
        const Result b = ravlon(copy);
        EXPECT_EQ(b.status, 0) << b.err;
        if (commands[0] == "telemetry")
            EXPECT_EQ(b.out, a.out);
        else
            EXPECT_NEAR(std::stod(b.out), std::stod(a.out), 0.05) << b.out;
        // The twin must start with no flag set: probing the device for commands it lacks must not
        // end up as a fault in the captured status.
        EXPECT_EQ(ravlon({"--board", twin, "status", address}).out, "STATUS_WORD  0x0000  -\n");
    }
    const Result dump = ravlon({"dump", "0x58", "--as-board"});
    // device7 gives the address in 7-bit form, where plain device takes the 8-bit form. READ_VOUT
    // 0x34d1 belongs to page 1 (page 0 reads 0x0266), so finding it shows that the dump walks the
    // pages.
    for (const char* line :
         {"device7 0x58 pages 2\n", "  page 1\n", "  word 0x8b 0x34d1 ro  # READ_VOUT\n",
          "  block 0x9a \"KV-2R40\" rw  # MFR_MODEL\n",
          "  byte 0x98 0x33 ro  # PMBUS_REVISION\n"}) {
        EXPECT_NE(dump.out.find(line), std::string::npos) << line << dump.out;
    }
    EXPECT_EQ(ravlon({"--board", writeFile("t.board", dump.out), "get", "0x58", "MFR_SERIAL"}).out,
              "SIM-000123\n");
    // --as-board captures the whole device, so a choice of one page contradicts it, and --pages
    // has a meaning only together with it.
    expectErrors({{{"dump", "0x58", "--as-board", "--page", "1"}, "it takes no --page"},
                  {{"dump", "0x58", "--pages", "2"}, "--pages counts the pages of --as-board"}},
                 2);
}

// A message without an address goes to that of the message before, so r1 reads from 0x58. Nothing
// interprets the data: for MFR_MODEL the caller asks for 8 bytes, the count 0x07 and the 7
// characters. With --8bit both directions are given as 0xB0, and the read bit is added by the
// tool.
TEST(CliTransfer, PlainI2cMessagesInOneTransfer) {
    expectOutputs({
        {{"transfer", "w1@0x58", "0x98", "r1"}, "0x33\n"},
        {{"transfer", "w1@0x58", "0x9A", "r8"}, "0x07 0x4b 0x56 0x2d 0x32 0x52 0x34 0x30\n"},
        {{"--8bit", "transfer", "w1@0xB0", "0x98", "r1@0xB0"}, "0x33\n"},
        {{"--json", "transfer", "w1@0x58", "0x98", "r1"},
         "{\"messages\":[{\"address\":\"0x58\",\"read\":false,\"bytes\":[152]},"
         "{\"address\":\"0x58\",\"read\":true,\"bytes\":[51]}]}\n"},
    });
    const Result traced = ravlon({"--trace", "transfer", "w1@0x58", "0x98", "r1"});
    // Sr shows that both messages share one transfer, and the N after 33 is the missing
    // acknowledge with which the host ends its read.
    EXPECT_NE(traced.err.find("S B0 W A 98 A Sr B1 R A 33 N P"), std::string::npos) << traced.err;
    // These are mistakes in the message list itself: no address to inherit, a byte count that does
    // not fit the data, an empty read, an unknown letter, and an address above 0x7f without
    // --8bit.
    expectErrors({{{"transfer", "r1"}, "the first message names its address"},
                  {{"transfer", "w2@0x58", "1"}, "2 bytes to write, 1 given"},
                  {{"transfer", "r0@0x58"}, "a read of 0 bytes reads nothing"},
                  {{"transfer", "x1@0x58"}, "expected wN@ADDR, rN@ADDR, wN or rN"},
                  {{"transfer", "w1@0xB0", "1"}, "0xb0 is not a 7-bit address"}},
                 2);
    // The same kind of message list is well formed here, so it reaches the bus and fails there
    // with status 1 rather than 2.
    const Result gone = ravlon({"transfer", "w1@0x59", "0x98", "r1"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err,
              "ravlon: transfer to 0x59 failed: no device acknowledges the address 0x59\n");
}

// The lab regulator's current passes its warning limit from the 11th read on,
// in one session; the status follows.
TEST(CliTelemetry, AFaultThatAppearsDuringAWatchIsMarked) {
    // Both commands must share one session: the simulated current depends on how many reads came
    // before, and the second line needs the flag the watch has raised. Twelve refreshes are enough
    // to pass the 11th read.
    const Result r =
        ravlon({"run", "-"}, "telemetry 0x5c --pages 1 --watch 0.001 --count 12\nstatus 0x5c\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t last = r.out.rfind("refresh 12 at ");
    ASSERT_NE(last, std::string::npos) << r.out;
    // The first WARN anywhere must come after the header of refresh 10. Were there no WARN at all,
    // find would give npos and this would hold too; the search from the last refresh below rules
    // that out.
    EXPECT_GT(r.out.find("WARN"), r.out.find("refresh 10 at ")) << "the first refreshes are ok";
    EXPECT_NE(r.out.find("  ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARN IOUT_OC_WARNING\n", last), std::string::npos) << r.out;
    // 0x4001 is bit 14 (IOUT_POUT) with bit 0 (NONE_OF_THE_ABOVE), and bit 14 leads to
    // STATUS_IOUT, where bit 5, 0x20, is the over-current warning.
    EXPECT_NE(r.out.find("STATUS_WORD    0x4001  IOUT_POUT, NONE_OF_THE_ABOVE\n"
                         "  STATUS_IOUT  0x20  IOUT_OC_WARNING (warning)\n"),
              std::string::npos)
        << r.out.substr(last);
}

TEST(CliHelp, CompletionScriptAndManPageComeFromTheToolsOwnHelp) {
    const Result bash = ravlon({"completion", "bash"});
    EXPECT_EQ(bash.status, 0);
    EXPECT_NE(bash.out.find("complete -F _ravlon ravlon\n"), std::string::npos);
    // Looking for the telemetry branch with its first options shows that the script carries the
    // options of a subcommand, not just the list of subcommands.
    EXPECT_NE(bash.out.find(
                  "        telemetry) COMPREPLY=($(compgen -W \"--help -h --page --pages --watch"),
              std::string::npos)
        << bash.out;
    EXPECT_NE(bash.out.find(" READ_VOUT "), std::string::npos);
#ifdef RAVLON_CLI_MAN_PAGE
    // The page is read from a path set by the build, so this part is compiled in only where that
    // macro is defined. Options appear with their hyphens escaped, as roff needs to print them as
    // plain minus signs.
    const std::string man = readAll(RAVLON_CLI_MAN_PAGE);
    EXPECT_NE(man.find(".TH RAVLON \"1\""), std::string::npos) << man.substr(0, 200);
    EXPECT_NE(man.find("\\-\\-8bit"), std::string::npos);
#endif
}

// The examples of every help run on the simulated board as printed; those
// for a real adapter or that watch until stopped are left out, and a pipe or
// a redirection ends the example's own words.
TEST(CliHelp, EveryExampleRunsOnTheSimulatedBoard) {
    // The empty entry stands for the tool's top-level help. The list is kept by hand, and the help
    // pages of transfer, run, shell and completion are not walked here; a new subcommand has its
    // examples run once it is added.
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
            // An example is a line that starts with two blanks and "ravlon ". Those 9 characters
            // are cut off below, which leaves the arguments; remarks between examples are passed
            // over.
            if (line.rfind("  ravlon ", 0) != 0) continue;
            std::string words = line.substr(9);
            // Two blanks in a row begin the remark beside an example. A mark that is absent gives
            // npos, the largest value, so the minimum picks the first one present, and with none
            // of them substr keeps the whole line.
            words =
                words.substr(0, std::min({words.find("  "), words.find(" |"), words.find(" >")}));
            if (words.find("--adapter hid") != std::string::npos ||
                words.find("--adapter legacy") != std::string::npos ||
                words.find("--watch") != std::string::npos) {
                continue;
            }
            // Words are split at blanks alone, without the tool's quoting rules, so an example
            // with a quoted blank would reach the tool in pieces.
            std::vector<std::string> args;
            std::istringstream split(words);
            for (std::string word; split >> word;) args.push_back(word);
            const Result r = ravlon(args);
            EXPECT_EQ(r.status, 0) << "ravlon " << words << ": " << r.err;
            ++ran;
        }
    }
    // Without a lower bound the test would pass with nothing run, for instance after a change in
    // how the help indents its examples.
    EXPECT_GT(ran, 30);
}

}  // namespace
