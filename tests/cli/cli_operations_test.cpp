// The tool's register, block and adapter operations, VOUT modes, status, commands, dump.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

// Runs whole command lines through the tool against a simulated board and compares what comes
// back, so spacing, digit counts and JSON key order are all part of what is pinned. A row pairs an
// argument list with the text it must produce; an empty text stands for a write that prints
// nothing. Later tests hand the same helpers a board file for devices the default board lacks, and
// call ravlon() directly where the exit status, the error text or the bus trace matters.
TEST(CliOperations, OutputOfEachOperation) {
    // Rows without --page read 0x8B as 0x0266, which is 614 / 512 = 1.199 V at exponent -9; page 1
    // holds 0x34d1, which is 13521 / 4096 = 3.3010 V at exponent -12. The finer exponent is why
    // page 1 prints four decimals and the other three. LINEAR11 keeps its own exponent in the top
    // five bits: 0xc34d is exponent -8 and mantissa 845, so 845 / 256 = 3.30078125. Direct mode
    // computes (m * x + b) * 10^R, so 12 V with 125,0,1 becomes 15000, or 0x3a98. With --8bit the
    // address 0xB0 is 0x58 shifted left by one.
    expectOutputs({
        // Written, then read back over the bus: the device took the value.
        {{"set", "0x58", "VOUT_COMMAND", "1.25", "--page", "1", "--readback"}, "1.2500 V\n"},
        {{"set", "0x58", "vout_command", "1.25", "-r"}, "1.250 V\n"},
        {{"set", "0x58", "0x21", "0x0280", "ppw", "--page", "1", "--raw", "-r"}, "0x0280\n"},
        {{"set", "0x58", "OPERATION", "0x40", "--readback", "--delay", "1"}, "0x40\n"},
        {{"set", "0x58", "CLEAR_FAULTS"}, ""},
        {{"set", "0x58", "0x03", "send"}, ""},
        {{"--json", "set", "0x58", "VOUT_COMMAND", "1.25", "--readback"},
         "{\"address\":\"0x58\",\"command\":\"0x21\",\"name\":\"VOUT_COMMAND\",\"kind\":"
         "\"ReadWriteWord\","
         "\"page\":null,\"raw\":\"0x0280\",\"value\":1.25,\"unit\":\"V\",\"readback\":\"0x0280\"}"
         "\n"},
        {{"get", "0x58", "READ_VOUT", "--page", "1"}, "3.3010 V\n"},
        {{"get", "0x58", "0x8B", "--page", "1", "--raw"}, "0x34d1\n"},
        {{"get", "0x58", "0x8B", "word", "--linear11"}, "614 V\n"},  // the word as LINEAR11
        {{"get", "0x58", "READ_TEMPERATURE_1"}, "45.50 C\n"},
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
         "{\"address\":\"0x58\",\"command\":\"0x8b\",\"name\":\"READ_VOUT\",\"kind\":"
         "\"ReadWriteWord\","
         "\"page\":null,\"raw\":\"0x0266\",\"value\":1.19921875,\"unit\":\"V\",\"vout_mode\":"
         "\"0x17\"}\n"},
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
        {{"info"},
         "library   5.0.4.8215\nadapter   simulated HID adapter\nfirmware  1 (at least 1 "
         "needed)\n"},
        {{"--json", "info"},
         "{\"library\":\"5.0.4.8215\",\"adapter\":\"sim\",\"hid\":true,\"firmware\":1,"
         "\"minimum_firmware\":1}\n"},
    });
}

// Every VOUT value in the device's VOUT_MODE: the unsigned linear mantissa, the
// signed offsets, direct with coefficients, IEEE half, VID with a named table.
TEST(CliVout, EveryModeOfVoutModeReadsAndWrites) {
    const std::string board = writeFile("vout.board", kVoutBoard);
    // At 0x40 one volt is 1024 counts, so 48 V is 0xC000; taken as a signed word it would read -16
    // V. The 60 V row needs --force because that device's VOUT_MAX is 52 V. With coefficients
    // 1,0,3 the word counts millivolts, so 1.5 V travels as 1500. A VID word has no scale until a
    // table is named: without one, get still succeeds and shows the word with the reason, and
    // --raw writes a word with no table at all.
    expectOutputs(
        {
            {{"get", "0x40", "READ_VOUT"}, "48.000 V\n"},  // bit 15 is not a sign
            {{"set", "0x40", "VOUT_COMMAND", "50", "-r"}, "50.000 V\n"},
            {{"set", "0x40", "VOUT_COMMAND", "60", "--force", "-r"}, "60.000 V\n"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "1,0,3"}, "1.234 V\n"},
            {{"set", "0x41", "VOUT_COMMAND", "1.5", "--coefficients", "1,0,3", "-r"}, "1.500 V\n"},
            {{"get", "0x42", "READ_VOUT"}, "1.600 V\n"},
            {{"set", "0x42", "VOUT_COMMAND", "0.75", "-r"}, "0.7500 V\n"},
            {{"get", "0x43", "VOUT_COMMAND"},
             "0x0097 (VOUT_MODE 0x21 (VID, code type 1): VID mode: name the VID code table to "
             "scale the value)\n"},
            {{"get", "0x43", "VOUT_COMMAND", "--vid-table", "5mV"}, "1.000 V\n"},
            {{"set", "0x43", "VOUT_COMMAND", "1.1", "--vid-table", "10mV", "-r"}, "1.10 V\n"},
            {{"set", "0x43", "VOUT_COMMAND", "0x0042", "--raw", "-r"}, "0x0042\n"},
            {{"get", "0x44", "VOUT_TRIM"}, "-0.500 V\n"},
            {{"set", "0x44", "VOUT_TRIM", "-0.25", "-r"}, "-0.250 V\n"},
        },
        {"--board", board});
}

TEST(CliVout, SetPointsTheFormatCannotCarryAreRefusedAndNothingIsWritten) {
    const std::string board = writeFile("vout.board", kVoutBoard);
    // The limits come from the word and the mode together. At 0x40, 64 V would need 64 * 1024 =
    // 65536, one more than an unsigned word holds, while 53 V fits the format and is stopped only
    // by VOUT_MAX. Direct mode is signed, so 40 V at 1000 counts per volt gives 40000, past 32767.
    // A hex argument such as 0x0280 is refused without --raw, as it could otherwise be taken for
    // 640 V. The 2 after the rows is the exit status for a refused request.
    expectErrors(
        {
            {{"set", "0x40", "VOUT_COMMAND", "-1"},
             "the format carries no negative values; nothing written"},
            {{"set", "0x40", "VOUT_COMMAND", "64"},
             "too large for the format (at most 63.9990234375 V)"},
            {{"set", "0x40", "VOUT_COMMAND", "53"},
             "53 V is above VOUT_MAX (52 V) at 0x40; --force writes it anyway"},
            {{"set", "0x43", "VOUT_COMMAND", "1.0"}, "VID mode: name the VID code table"},
            {{"set", "0x41", "VOUT_COMMAND", "40", "--coefficients", "1,0,3"},
             "too large for the format"},
            {{"set", "0x44", "VOUT_TRIM", "-65"}, "below the format's smallest value"},
            {{"set", "0x40", "VOUT_COMMAND", "0x0280"},
             "is a word, but VOUT_COMMAND (0x21) takes a value in V; add --raw"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "0,0,3"}, "m must not be 0"},
            {{"get", "0x41", "READ_VOUT", "--coefficients", "1,2"}, "expected m,b,R"},
            {{"get", "0x43", "READ_VOUT", "--vid-table", "vr"}, "expected 5mV or 10mV"},
            {{"get", "0x58", "0x8B", "ppw", "--page", "1"}, "would not match the page"},
        },
        2, {"--board", board});
    // Refused after reading VOUT_MODE and VOUT_MAX, before any write.
    const Result traced =
        ravlon({"--board", board, "--trace", "set", "0x40", "VOUT_COMMAND", "53"});
    EXPECT_EQ(traced.status, 2);
    // The trace goes to standard error and shows addresses with the read/write bit: 0x40 appears
    // as 80 for writing and 81 for reading. Command 24 is VOUT_MAX, so this match proves the limit
    // was read from the device.
    EXPECT_NE(traced.err.find("S 80 W A 24 A Sr 81 R"), std::string::npos) << traced.err;
    // Command 21 is VOUT_COMMAND; its absence from the trace proves the refusal came before the
    // set point was sent.
    EXPECT_EQ(traced.err.find("S 80 W A 21 A"), std::string::npos) << traced.err;
    // Direct mode with no COEFFICIENTS from the device and none given.
    const Result direct = ravlon({"--board", board, "get", "0x41", "READ_VOUT"});
    // The status is 1 here, not 2: the command line is well formed, and it fails on what the
    // device can answer.
    EXPECT_EQ(direct.status, 1);
    EXPECT_NE(direct.err.find("the device gives no COEFFICIENTS for READ_VOUT (0x8b); give "
                              "--coefficients m,b,R"),
              std::string::npos)
        << direct.err;
}

TEST(CliStatus, TreeOfFlagsAndClearFaults) {
    const std::string board = writeFile("fault.board", kFaultBoard);
    // The flags run from the highest bit down: 0x8864 has bits 15, 11, 6, 5 and 2 set, giving
    // VOUT, POWER_GOOD#, OFF, VOUT_OV_FAULT and TEMPERATURE. The summary bits VOUT and TEMPERATURE
    // lead to the indented registers. STATUS_CML reads 0x00 and its summary bit is clear, so it is
    // listed only with --all. Severity appears in the status tree and its JSON, while get prints
    // bare flag names.
    expectOutputs(
        {
            {{"status", "0x58"},
             "STATUS_WORD           0x8864  VOUT, POWER_GOOD#, OFF, VOUT_OV_FAULT (fault), "
             "TEMPERATURE\n"
             "  STATUS_VOUT         0x80  VOUT_OV_FAULT (fault)\n"
             "  STATUS_TEMPERATURE  0x40  OT_WARNING (warning)\n"},
            {{"status", "0x58", "--all"},
             "STATUS_WORD           0x8864  VOUT, POWER_GOOD#, OFF, VOUT_OV_FAULT (fault), "
             "TEMPERATURE\n"
             "  STATUS_VOUT         0x80  VOUT_OV_FAULT (fault)\n"
             "  STATUS_TEMPERATURE  0x40  OT_WARNING (warning)\n"
             "  STATUS_CML          0x00  -\n"},
            {{"get", "0x58", "STATUS_WORD"},
             "0x8864 VOUT POWER_GOOD# OFF VOUT_OV_FAULT TEMPERATURE\n"},
            {{"get", "0x58", "STATUS_VOUT"}, "0x80 VOUT_OV_FAULT\n"},
            {{"--json", "get", "0x58", "STATUS_TEMPERATURE"},
             "{\"address\":\"0x58\",\"command\":\"0x7d\",\"name\":\"STATUS_TEMPERATURE\",\"kind\":"
             "\"ReadWriteByte\",\"page\":null,\"raw\":\"0x40\",\"value\":null,\"unit\":\"\","
             "\"flags\":[\"OT_WARNING\"]}\n"},
            {{"--json", "status", "0x58"},
             "{\"address\":\"0x58\",\"page\":null,\"registers\":[{\"name\":\"STATUS_WORD\","
             "\"value\":"
             "\"0x8864\",\"flags\":[{\"name\":\"VOUT\",\"severity\":\"summary\"},{\"name\":"
             "\"POWER_GOOD#\",\"severity\":\"info\"},{\"name\":\"OFF\",\"severity\":\"info\"},"
             "{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"},"
             "{\"name\":\"TEMPERATURE\",\"severity\":\"summary\"}]},{\"name\":\"STATUS_VOUT\","
             "\"value\":\"0x80\",\"flags\":[{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"}]},"
             "{\"name\":\"STATUS_TEMPERATURE\",\"value\":\"0x40\",\"flags\":[{\"name\":"
             "\"OT_WARNING\",\"severity\":\"warning\"}]}]}\n"},
        },
        {"--board", board});
    // This row runs without the board file, so the default board answers. STATUS_WORD is printed
    // even when clear, with a dash for no flags, and the name column shrinks to the longest name
    // shown.
    expectOutputs({{{"status", "0x58", "--page", "1"}, "STATUS_WORD  0x0000  -\n"}});

    const Result clear = ravlon({"--trace", "clear-faults", "0x58", "--page", "1"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    // CLEAR_FAULTS is a send-byte command: the stop follows the command byte directly, with no
    // data byte between them.
    EXPECT_NE(clear.err.find("S B0 W A 03 A P"), std::string::npos) << clear.err;
    EXPECT_NE(clear.err.find("S B0 W A 00 A 01 A P"), std::string::npos) << "page 1 selected";
    // Nothing answers at 0x59, so the failure comes from the bus and the status is 1. The message
    // is compared whole, including the tool's name in front and the newline at the end.
    const Result gone = ravlon({"clear-faults", "0x59"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err,
              "ravlon: CLEAR_FAULTS at 0x59 failed: no device acknowledges the address 0x59\n");
}

TEST(CliCommands, TableListsNamesKindsFormatsAndUnits) {
    const Result r = ravlon({"commands"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "CODE  NAME                        KIND                FORMAT    UNIT   ACCESS");
    // The rows are searched for anywhere in the table, so their order is free but the column
    // widths are not. The newline closing each row pins the access column: without it, a row
    // ending in r would also match one ending in rw.
    for (const char* line :
         {"0x21  VOUT_COMMAND                word                vout      V      rw\n",
          "0x8b  READ_VOUT                   word                vout      V      r\n",
          "0x03  CLEAR_FAULTS                send_byte           none      -      send\n",
          "0x9a  MFR_MODEL                   block               text      -      rw\n",
          "0x79  STATUS_WORD                 word                status    -      rw\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // The manufacturer-specific codes stay out of the plain listing and appear with --mfr, as the
    // next check shows for 0xd5.
    EXPECT_EQ(r.out.find("MFR_SPECIFIC_D0 "), std::string::npos);
    EXPECT_NE(ravlon({"commands", "--mfr"}).out.find("0xd5  MFR_SPECIFIC_D5"), std::string::npos);
    EXPECT_NE(ravlon({"--json", "commands"})
                  .out.find("{\"code\":\"0x8b\",\"name\":\"READ_VOUT\",\"transaction\":\"word\","
                            "\"format\":\"vout\","
                            "\"unit\":\"V\",\"access\":\"r\"}"),
              std::string::npos);
}

TEST(CliOperations, DumpMarksCodesThatNack) {
    const Result bytes = ravlon({"dump", "0x58"});
    // ASSERT stops the test here, because the checks below take the output apart line by line and
    // would only add noise after a failed dump.
    ASSERT_EQ(bytes.status, 0);
    std::istringstream lines(bytes.out);
    std::string header, row0, row1;
    std::getline(lines, header);
    std::getline(lines, row0);
    std::getline(lines, row1);
    EXPECT_EQ(header, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    // PAGE, OPERATION, ON_OFF_CONFIG; CLEAR_FAULTS is a send-byte command.
    EXPECT_EQ(row0, "00: 00 80 17 XX XX XX XX XX XX XX XX XX XX XX XX XX    .??XXXXXXXXXXXXX");
    // A code's column is its low digit, so b0 in the tenth place belongs to 0x19. In the text
    // column 00 shows as a dot, b0 as a question mark, and a code that was not acknowledged as X.
    EXPECT_EQ(row1, "10: 00 XX XX XX XX XX XX XX XX b0 XX XX XX XX XX XX    .XXXXXXXX?XXXXXX");
    // One header and sixteen rows of sixteen codes make 17 lines, so codes that NACK are marked in
    // place and no row is dropped.
    EXPECT_EQ(std::count(bytes.out.begin(), bytes.out.end(), '\n'), 17);

    const Result words = ravlon({"dump", "0x58", "--word", "--page", "1"});
    ASSERT_EQ(words.status, 0);
    // Word rows hold eight codes, so this one covers 0x88 to 0x8f and 34d1 in the fourth place is
    // 0x8B. It is page 1's value, 3.3010 V, which shows that --page took effect; ca40 beside it is
    // 576 / 128 = 4.5 A for 0x8C. A refused word is marked by four X, which keeps the columns
    // aligned.
    EXPECT_NE(words.out.find("\n88: d300 XXXX XXXX 34d1 ca40 e290 XXXX XXXX\n"), std::string::npos)
        << words.out;
}

}  // namespace
