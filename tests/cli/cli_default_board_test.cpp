// The tool's golden outputs on the default board: detect, telemetry, pages.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

TEST(CliDetect, GridOfTheDefaultBoardInBothAddressForms) {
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
    // in volts by each mode's rule, VID's word in a column of its own; the
    // status clear, the probe's STATUS_CML flags cleared.
    const std::string known =
        "ADDR  PAGE  VOUT_MODE  VIN(V)  IIN(A)  VOUT(V)  VOUT_WORD  IOUT(A)  TEMP1(C)  POUT(W)  "
        "PIN(W)  STATUS\n"
        "0x20     0       0x18   12.05   3.199   12.000          -        -     36.00        -   "
        "38.50  -\n"
        "0x58     0       0x17   12.00       -    1.199          -    15.25     45.50    18.31    "
        "   -  ok\n"
        "0x58     1       0x14   12.00       -   3.3010          -    4.500     41.00    14.84    "
        "   -  ok\n"
        "0x5a     0       0x16   12.09       -    1.100          -     8.00     39.50     8.80    "
        "   -  ok\n"
        "0x5a     1       0x15   12.09       -   1.7998          -    2.250     38.00    4.047    "
        "   -  ok\n";
    ASSERT_EQ(all.out.substr(0, known.size()), known);
    std::istringstream lab(all.out.substr(known.size()));
    // VIN, IIN, VOUT, VOUT_WORD (the readings have noise and drift).
    const std::regex row("^0x5c +([0-3]) +(0x[0-9a-f]{2}) +[0-9.]+ +- +(\\S+) +(\\S+) .* ok$");
    const struct {
        const char* mode;
        double volts;  // 0: shown raw
    } expected[] = {{"0x16", 48.0}, {"0x40", 12.0}, {"0x60", 5.0}, {"0x21", 0}};
    int page = 0;
    for (std::string line; std::getline(lab, line); ++page) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        ASSERT_LT(page, 4);
        EXPECT_EQ(m[1].str(), std::to_string(page));
        EXPECT_EQ(m[2].str(), expected[page].mode);
        if (expected[page].volts == 0) {
            EXPECT_EQ(m[3].str() + " " + m[4].str(), "- 0x0097");
        } else {
            EXPECT_NEAR(std::stod(m[3].str()), expected[page].volts, 0.05) << line;
            EXPECT_EQ(m[4].str(), "-");
        }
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
    EXPECT_EQ(
        r.out,
        "{\"devices\":[{\"address\":\"0x20\",\"page\":0,\"vout_mode\":\"0x18\",\"readings\":{"
        "\"READ_VIN\":{\"raw\":\"0xd303\",\"value\":12.046875,\"unit\":\"V\"},"
        "\"READ_IIN\":{\"raw\":\"0xc333\",\"value\":3.19921875,\"unit\":\"A\"},"
        "\"READ_VOUT\":{\"raw\":\"0x0c00\",\"value\":12,\"unit\":\"V\"},"
        "\"READ_TEMPERATURE_1\":{\"raw\":\"0xe240\",\"value\":36,\"unit\":\"C\"},"
        "\"READ_PIN\":{\"raw\":\"0xe268\",\"value\":38.5,\"unit\":\"W\"}},\"status\":null}]}\n");
}

// A READ_VOUT word the table cannot decode (direct mode without COEFFICIENTS,
// VID mode without a code table) goes to a raw column of its own, so that the
// VOUT column holds numbers only; the LINEAR11 reading beside it still decodes.
TEST(CliTelemetry, WordsItCannotDecodeShowRaw) {
    const std::string board = writeFile("raw.board",
                                        "device 0x82 name direct\n"
                                        "  byte 0x20 0x40\n"
                                        "  word 0x8B 1234 ro\n"
                                        "  linear11 0x8D 45.5 ro\n"
                                        "device 0x86 name vid\n"
                                        "  byte 0x20 0x21\n"
                                        "  word 0x8B 0x0097 ro\n");
    const std::string csvHeading =
        "address,page,vout_mode,VIN(V),IIN(A),VCAP(V),VOUT(V),VOUT_WORD,IOUT(A),TEMP1(C),TEMP2(C),"
        "TEMP3(C),FAN1(RPM),"
        "FAN2(RPM),FAN3(RPM),FAN4(RPM),DUTY(%),FREQ(kHz),POUT(W),PIN(W),status\n";
    expectOutputs(
        {
            {{"telemetry", "0x41", "0x43"},
             "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  VOUT_WORD  IOUT(A)  TEMP1(C)  POUT(W)\n"
             "0x41     0       0x40       -        -     0x04d2        -     45.50        -\n"
             "0x43     0       0x21       -        -     0x0097        -         -        -\n"},
            {{"telemetry", "0x41", "0x43", "--format", "csv"},
             csvHeading +
                 "0x41,0,0x40,,,,,0x04d2,,45.5,,,,,,,,,,,\n0x43,0,0x21,,,,,0x0097,,,,,,,,,,,,,\n"},
            {{"telemetry", "0x41", "0x43", "--format", "json"},
             "{\"devices\":[{\"address\":\"0x41\",\"page\":0,\"vout_mode\":\"0x40\",\"readings\":{"
             "\"READ_VOUT\":{\"raw\":\"0x04d2\",\"value\":null,\"unit\":\"V\"},"
             "\"READ_TEMPERATURE_1\":{\"raw\":\"0xe2d8\",\"value\":45.5,\"unit\":\"C\"}},"
             "\"status\":null},"
             "{\"address\":\"0x43\",\"page\":0,\"vout_mode\":\"0x21\",\"readings\":{"
             "\"READ_VOUT\":{\"raw\":\"0x0097\",\"value\":null,\"unit\":\"V\"}},\"status\":null}]}"
             "\n"},
        },
        {"--board", board});
}

// The STATUS column names the most specific flags and marks the worst of them.
// The device reported faults before, so the STATUS_CML flags of the probe
// (MFR_MODEL, which it lacks, and the page search's refused PAGE 1) are left
// for the user to see, not cleared.
TEST(CliTelemetry, StatusColumnMarksFaultsAndWarnings) {
    const std::string board = writeFile("fault.board", kFaultBoard);
    const Result r = ravlon({"--board", board, "telemetry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  STATUS\n"
              "0x58     0       0x17       -    1.400        -      95.0        -  "
              "FAULT VOUT_OV_FAULT POWER_GOOD# OFF OT_WARNING INVALID_COMMAND INVALID_DATA\n");
    const Result json = ravlon({"--board", board, "--json", "telemetry"});
    EXPECT_NE(json.out.find("\"status\":{\"STATUS_WORD\":\"0x8866\",\"flags\":["
                            "{\"name\":\"VOUT_OV_FAULT\",\"severity\":\"fault\"},"
                            "{\"name\":\"POWER_GOOD#\",\"severity\":\"info\"},"
                            "{\"name\":\"OFF\",\"severity\":\"info\"},"
                            "{\"name\":\"OT_WARNING\",\"severity\":\"warning\"},"
                            "{\"name\":\"INVALID_COMMAND\",\"severity\":\"fault\"},"
                            "{\"name\":\"INVALID_DATA\",\"severity\":\"fault\"}]}"),
              std::string::npos)
        << json.out;
}

// Each refresh after the first costs a handful of frames instead of one
// exchange per transaction, shows the same table, and every device's PAGE is
// put back at the end.
TEST(CliTelemetry, WatchRefreshesInBundleModeAndPutsPagesBack) {
    const Result r = ravlon(
        {"--trace", "telemetry", "0x58", "0x5A", "0x20", "--watch", "0.001", "--count", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every refresh stamped with its time.
    const std::regex stamp(
        "refresh [123] at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\n");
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
    // Discovery and two refreshes. Discovery ends each device on the page it
    // was found on, and each refresh starts on the page the one before left:
    // after two refreshes the two-page devices are back on page 0, and
    // putting PAGE back sends nothing.
    ASSERT_EQ(frames.size(), 3u) << r.err;
    // A refresh reads 5 VOUT_MODE bytes, 25 words and 16 status registers and
    // writes PAGE twice: 48 transactions where 31 pairs fit a frame.
    EXPECT_LE(frames[1], 8);
    EXPECT_LE(frames[2], 8);
    EXPECT_GT(frames[0], 48);
    // The last PAGE write of each two-page device puts page 0 back.
    for (const std::string device : {"B0", "B4"}) {
        const std::regex pageWrite("^S " + device + " W A 00 A [0-9A-F]{2} A P$");
        std::string last;
        std::istringstream trace(r.err);
        for (std::string line; std::getline(trace, line);) {
            if (std::regex_match(line, pageWrite)) last = line;
        }
        EXPECT_EQ(last, "S " + device + " W A 00 A 00 A P") << r.err;
    }
}

// Two threads of one process each move a device's PAGE and read after it:
// telemetry refreshing pages 0 and 1, and another server object reading page 1
// and putting PAGE back. Each sees its own page's READ_VOUT, never the other's.
TEST(CliTelemetry, PageWritesAndTheReadsAfterThemAreNotInterleavedByAnotherThread) {
    using namespace Korvane::Ravlon::cli;
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    Ravlon other(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_EQ(other.OpenPort(), Successful);
    Telemetry telemetry(server, {0xB0}, std::nullopt);
    telemetry.setBundled(false);
    std::vector<std::string> errors;
    const std::vector<Sample> first = telemetry.discover(errors);
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(first.size(), 2u);
    const auto vout =
        static_cast<std::size_t>(std::find_if(kReadings.begin(), kReadings.end(),
                                              [](const auto& r) { return r.command == 0x8B; }) -
                                 kReadings.begin());
    ASSERT_TRUE(first[0].raw[vout] && first[1].raw[vout]);
    ASSERT_NE(*first[0].raw[vout], *first[1].raw[vout]);

    std::atomic<bool> stop{false};
    std::atomic<int> otherWrong{0};
    std::thread mover([&] {
        while (!stop) {
            try {
                onPage(other, 0xB0, 1, [&] {
                    std::uint32_t value = 0;
                    if (other.get_Data(ReadWriteWord, 0x8B, 0xB0, value) != Successful ||
                        value != *first[1].raw[vout]) {
                        ++otherWrong;
                    }
                });
            } catch (const std::exception&) {
                ++otherWrong;
            }
        }
    });
    int wrong = 0;
    for (int i = 0; i < 300; ++i) {
        for (const Sample& s : telemetry.refresh()) {
            if (!s.page || s.raw[vout] != first[*s.page].raw[vout]) ++wrong;
        }
    }
    stop = true;
    mover.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(otherWrong.load(), 0);
}

TEST(CliTelemetry, OnePageAndADeviceThatIsNotThere) {
    const Result r = ravlon({"telemetry", "0x58", "0x59", "--page", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "ADDR  PAGE  VOUT_MODE  VIN(V)  VOUT(V)  IOUT(A)  TEMP1(C)  POUT(W)  STATUS\n"
              "0x58     1       0x14   12.00   3.3010    4.500     41.00    14.84  ok\n");
    EXPECT_EQ(r.err, "ravlon: telemetry: read of PAGE at 0x59 failed (Failed)\n");
}

TEST(CliPages, TheLibraryScanLinesAsTheyStand) {
    const Result r = ravlon({"pages"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Checking starting pages\nSA=0x20 Page=00\nSA=0x58 Page=00\nSA=0x5a Page=00\nSA=0x5c "
              "Page=00\n");
    EXPECT_EQ(ravlon({"--json", "pages"}).out,
              "{\"pages\":[{\"address\":\"0x20\",\"page\":0},{\"address\":\"0x58\",\"page\":0},"
              "{\"address\":\"0x5a\",\"page\":0},{\"address\":\"0x5c\",\"page\":0}]}\n");
}

}  // namespace
