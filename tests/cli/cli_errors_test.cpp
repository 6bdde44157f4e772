// The tool's errors: usage errors, unwritable output, failed transactions.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

// A row pairs a command line with a piece of the message it must produce, often just a fragment
// such as "is reserved", so rewording the tool's messages means editing this table. Several rows
// sit one step past a limit: 0x100 for a one-byte value whose largest is 0xff, exponent 16 where
// the range ends at 15, 28 block bytes where PEC leaves room for 27. Linear16 stores a 16-bit
// mantissa, so 100000 at exponent 0 would need a mantissa of 100000, above 65535.
TEST(CliErrors, UsageErrorsExitTwoWithOneLineAndSendNothing) {
    // The address rows turn on one shift: an 8-bit address is the 7-bit one times two, with bit 0
    // as the read bit. So 0xB0 halves to 0x58 and 0x78 to 0x3c, and both are suggested in the
    // message. With --8bit, 0xB1 and 0x59 are both odd and refused, but only 0x59 lies within
    // 0x03..0x77, so only there is leaving out the option suggested. The VOUT_MODE rows differ in
    // the top three bits: 0x40 selects direct, 0x21 VID, and 0x97 has the relative bit 7 set.
    expectErrors(
        {
            {{}, "A subcommand is required"},
            {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
            {{"telemtry"}, "unknown subcommand 'telemtry' (did you mean telemetry?)"},
            {{"get", "0x58"}, "CMD is required (see ravlon get --help)"},
            {{"get", "0x58", "0x8B", "wurd"}, "unknown kind 'wurd' (did you mean word?)"},
            {{"get", "0x58", "READ_VOTU"}, "unknown command 'READ_VOTU' (did you mean READ_VOUT?)"},
            {{"get", "0x58", "0x03", "send"}, "SendByte is a write kind; use set"},
            {{"get", "0x58", "CLEAR_FAULTS"},
             "CLEAR_FAULTS is a send-byte command with nothing to read"},
            {{"set", "0x58", "READ_VOUT", "1"}, "READ_VOUT is read-only"},
            {{"set", "0x58", "0", "ReceiveByte"}, "ReceiveByte is a read kind; use get"},
            {{"get", "0x58", "0xD5"},
             "MFR_SPECIFIC_D5 (0xd5) is manufacturer-specific; give the KIND"},
            {{"get", "0x58", "0x09"}, "the command table does not name 0x09; give the KIND"},
            {{"get", "0x58", "COEFFICIENTS"},
             "COEFFICIENTS is a block process call; use: ravlon call"},
            {{"get", "0xB0", "READ_VOUT"},
             "0xb0 is not a 7-bit address: 0x58 in 7-bit, or use --8bit"},
            {{"get", "0x78", "READ_VOUT"},
             "0x78 is not a 7-bit address: 0x3c in 7-bit, or use --8bit"},
            {{"get", "0x01", "READ_VOUT"}, "is reserved"},
            {{"get", "0x179", "READ_VOUT"}, "lies outside the 7-bit addresses 0x03..0x77"},
            {{"--8bit", "get", "0xB1", "READ_VOUT"},
             "0xb1 is not an 8-bit address: bit 0 is the read bit"},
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
            {{"set", "0x58", "OPERATION", "1", "--group", "--readback"},
             "--readback cannot follow"},
            {{"set", "0x58", "CLEAR_FAULTS", "--readback"}, "SendByte has no value to read back"},
            {{"set", "0x58", "VOUT_COMMAND", "x"}, "value 'x' is not a real number"},
            {{"block-read", "0x58", "0x99", "28"},
             "a block read of 28 bytes does not fit one frame"},
            {{"--pec", "on", "block-write", "0x58", "0x9E", "--group", "1",  "2",  "3",
              "4",     "5",  "6",           "7",    "8",    "9",       "10", "11", "12",
              "13",    "14", "15",          "16",   "17",   "18",      "19", "20", "21",
              "22",    "23", "24",          "25",   "26",   "27",      "28"},
             "at most 27 with PEC"},
            {{"telemetry", "0x58", "--count", "3"}, "--count bounds --watch"},
            {{"telemetry", "0x58", "--watch", "-1"}, "lies outside 0..86400"},
            {{"linear16", "1.2"}, "give the exponent"},
            {{"linear16", "1.2", "--exponent", "16"}, "exponent '16' lies outside -16..15"},
            {{"linear16", "100000", "--exponent", "0"},
             "too large for the format (at most 65535 V)"},
            {{"linear16", "12", "--vout-mode", "0x40"}, "direct mode: no usable coefficients"},
            {{"linear16", "1", "--vout-mode", "0x21"}, "VID mode: name the VID code table"},
            {{"linear16", "1", "--vout-mode", "0x97"}, "the relative VOUT format is not supported"},
            {{"linear16", "1", "--exponent", ""}, "exponent '' is not a whole number"},
            {{"telemetry", "0x58", "--watch", "0"}, "lies outside 0..86400 seconds (above 0)"},
            {{"telemetry", "0x58", "--watch", "0.01", "--count", ""},
             "--count '' is not a whole number"},
            {{"telemetry", "0x58", "--format", "xml"}, "expected table, csv or json"},
            {{"telemetry", "0x58", "--page", "1", "--pages", "2"}, "give one"},
            {{"--json", "telemetry", "--format", "csv"}, "name two formats"},
            {{"--board", "", "detect"}, "--board: empty value"},
            {{"--pec", "", "detect"}, "--pec: empty value"},
            {{"--pec", "sometimes", "detect"}, "--pec 'sometimes': expected off, on or inverted"},
            {{"--adapter", "serial", "detect"}, "--adapter 'serial'"},
            {{"--adapter", "hid", "--board", "x.board", "detect"}, "it needs --adapter sim"},
            {{"--board", "/nonexistent/board", "detect"},
             "board file /nonexistent/board: cannot read"},
            {{"--8bit", "detect", "--7bit"}, "--7bit and --8bit name two address forms"},
            {{"--json", "completion", "bash"},
             "completion writes a bash script; it takes no --json"},
        },
        2);
    // Here the bad value comes from the environment instead of an option, so the message has to
    // name the variable; otherwise the user would look for the mistake in a command line that has
    // none.
    const Result environment = ravlon({"info"}, "", {"RAVLON_ADAPTER=carrier-pigeon"});
    EXPECT_EQ(environment.status, 2);
    // Compared whole, unlike the fragments above, which also proves that the error is one line
    // with a single newline at its end.
    EXPECT_EQ(environment.err,
              "ravlon: RAVLON_ADAPTER='carrier-pigeon': expected hid, legacy, sim, auto, "
              "hid:SERIAL, legacy:SERIAL, sim:NAME or a device path\n");
}

// An empty text is never "not given", and control characters stay on the one line.
TEST(CliErrors, EmptyValuesAndControlCharactersAreUsageErrors) {
    // An empty argument must not fall back to a default: `get 0x58 READ_VOUT ""` has to complain
    // about the kind '' and not read with the kind the command implies. In the last rows the input
    // holds a real newline and a real 0x01 byte, while the expected text holds a backslash
    // followed by n or x01. Printed raw, the newline would break the message into two lines.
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

// Output lost on the way out must not look like success to a script, even when the command itself
// had nothing to complain about.
TEST(CliErrors, OutputThatCannotBeWrittenIsAFailure) {
#ifdef _WIN32
    // The skip returns from the test body, so the lines below are compiled on Windows but do not
    // run there.
    GTEST_SKIP() << "no file that refuses every write (/dev/full) on Windows";
#endif
    // /dev/full can be opened but fails writes as if the disk were full, so the error shows up
    // only once output is written or flushed.
    const Result r = ravlon({"detect"}, "", {}, "/dev/full");
    // Status 1 and not 2, since the command line itself was valid.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravlon: standard output could not be written\n");
}

TEST(CliErrors, FailedTransactionsExitOneSayingWhyInWords) {
    // Reading READ_VOUT at the absent 0x59 fails on VOUT_MODE, which is read first because it
    // gives the exponent for the value; PMBUS_REVISION needs no such step and is named itself.
    // STATUS_CML explains refusals by devices that do answer: bit 7 (0x80) is an unsupported
    // command, bit 6 (0x40) invalid data, as for page 5. In the PEC rows the two bytes are
    // complements, 0x5c ^ 0xff = 0xa3: the tool expects the inverted byte and receives the
    // standard one.
    const std::vector<Case> cases = {
        {{"get", "0x59", "READ_VOUT"},
         "ravlon: read of VOUT_MODE (0x20) at 0x59 failed: no device acknowledges the address "
         "0x59\n"},
        {{"get", "0x59", "PMBUS_REVISION"},
         "ravlon: read of PMBUS_REVISION (0x98) at 0x59 failed: no device acknowledges the address "
         "0x59\n"},
        {{"set", "0x58", "PMBUS_REVISION", "1", "byte"},  // read-only
         "ravlon: write to PMBUS_REVISION (0x98) at 0x58 failed: the device at 0x58 refused the "
         "command (STATUS_CML 0x80: INVALID_COMMAND)\n"},
        {{"get", "0x58", "READ_VOUT", "--page", "5"},
         "ravlon: selecting page 5 at 0x58 failed: the device at 0x58 refused the command "
         "(STATUS_CML 0x40: "
         "INVALID_DATA)\n"},
        {{"block-read", "0x59", "0x99", "3"},
         "ravlon: block read of MFR_ID (0x99) at 0x59 failed: no device acknowledges the address "
         "0x59\n"},
        {{"call", "0x59", "0xE0", "1"},
         "ravlon: process call of MFR_SPECIFIC_E0 (0xe0) at 0x59 failed: no device acknowledges "
         "the "
         "address 0x59\n"},
        {{"alert-mask", "0x59", "0x7A"},
         "ravlon: read of SMBALERT_MASK of 0x7a at 0x59 failed: no device acknowledges the address "
         "0x59\n"},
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
    // In this table the case's `out` field holds the expected error text; standard output has to
    // stay empty.
    for (const Case& c : cases) {
        const Result r = ravlon(c.args);
        // Names the failing command line, since the loop gives the assertions the same source
        // lines for all cases.
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what;
        // An exact match, so a second line or a stray library message on standard error fails the
        // case.
        EXPECT_EQ(r.err, c.out) << what;
        EXPECT_EQ(r.out, "") << what;
    }
    // A reading that takes more than one transaction: only the cause is checked, so the test does
    // not depend on which of its reads is named.
    const Result pec = ravlon({"--pec", "inverted", "get", "0x58", "READ_VOUT"});
    EXPECT_EQ(pec.status, 1);
    EXPECT_NE(pec.err.find("Bad PEC value"), std::string::npos) << pec.err;
    // In JSON mode too standard output carries nothing but JSON.
    const Result json = ravlon({"--json", "--pec", "inverted", "get", "0x58", "PMBUS_REVISION"});
    // A program parsing the output must get no half-written object or error text there; the
    // failure shows in the exit status.
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.status, 1);
}

}  // namespace
