// Telemetry's discovery by QUERY on the simulator: what a device supports is
// asked in bundles, so no READ_ command is refused; a device without QUERY is
// probed as before and found the same; the registers STATUS_WORD points at
// are read when it points at them, and only then.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Telemetry.h"
#include "TelemetryFindings.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace {

using namespace Korvane::Ravlon;

// A two-page regulator whose pages differ (page 1 lacks READ_POUT and has
// READ_IIN), and a monitor without PAGE; `extra` goes to every device.
std::string board(const std::string& extra) {
    return "device 0xB0 pages 2 name reg\n" + extra +
           "  word 0x79 0x0000 ro\n  byte 0x7A 0x00 ro\n  byte 0x7E 0x00 ro\n  send 0x03\n"
           "  page 0\n  vout_mode -9\n  linear16 0x8B 1.2 ro\n  linear11 0x96 18.0 ro\n"
           "  page 1\n  vout_mode -12\n  linear16 0x8B 3.3 ro\n  linear11 0x89 2.0 ro\n"
           "device 0x40 name mon\n" +
           extra + "  word 0x79 0x0000 ro\n  send 0x03\n  linear11 0x88 12.0 ro\n";
}

struct Rig {
    explicit Rig(const std::string& text)
        : sim(std::make_shared<SimulatedAdapter>(*parseSimulatedBoard(text, nullptr))),
          server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->enableTranscript();
    }
    std::vector<cli::Sample> discover(cli::Telemetry& telemetry) {
        std::vector<std::string> errors;
        auto samples = telemetry.discover(errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        return samples;
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

using cli_run::findings;

// The commands refused in a transcript: the address acknowledged, the
// command byte not.
std::vector<std::string> refused(const std::string& transcript) {
    static const std::regex line("^S ([0-9A-F]{2}) W A ([0-9A-F]{2}) (A [0-9A-F]{2} )?N P$");
    std::vector<std::string> found;
    std::istringstream in(transcript);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) found.push_back(m[1].str() + " " + m[2].str());
    }
    return found;
}

TEST(QueryDiscovery, AsksQueryAndIsRefusedOnlyThePageBeyondTheLast) {
    Rig rig(board(""));
    cli::Telemetry telemetry(rig.server, {0xB0, 0x40}, std::nullopt);
    const std::string found = findings(rig.discover(telemetry));
    // The page search's PAGE 2 and PAGE 1 (data byte refused) are the only
    // refusals; no READ_ command was tried that the device lacks.
    EXPECT_EQ(refused(rig.sim->transcript()), (std::vector<std::string>{"B0 00", "40 00"}))
        << rig.sim->transcript();
    EXPECT_NE(rig.sim->transcript().find("S B0 W A 1A A 01 A 88 A Sr B1 R A 01 A 00 N P"),
              std::string::npos);
    // Per page: READ_POUT on page 0 only, READ_IIN on page 1 only.
    const std::vector<cli::Sample> again = telemetry.refresh();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_TRUE(again[0].raw[14] && !again[0].raw[1]) << found;
    EXPECT_TRUE(!again[1].raw[14] && again[1].raw[1]) << found;
    EXPECT_FALSE(again[2].voutMode) << "the monitor has no READ_VOUT, so no VOUT_MODE is read";
    std::vector<std::string> errors;
    EXPECT_TRUE(telemetry.restorePages(errors));
    // Nothing is left flagged.
    EXPECT_EQ(rig.sim->pmbusDevice(0xB0)->value(0x79), 0x0000);
    EXPECT_EQ(rig.sim->pmbusDevice(0x40)->value(0x79), 0x0000);
}

TEST(QueryDiscovery, ADeviceWithoutQueryIsProbedAndFoundTheSame) {
    Rig queried(board(""));
    Rig probed(board("  byte 0x1A 0x00 ro\n"));
    cli::Telemetry a(queried.server, {0xB0, 0x40}, std::nullopt);
    cli::Telemetry b(probed.server, {0xB0, 0x40}, std::nullopt);
    const std::string withQuery = findings(queried.discover(a));
    const std::string withoutQuery = findings(probed.discover(b));
    EXPECT_EQ(withQuery, withoutQuery);
    EXPECT_GT(refused(probed.sim->transcript()).size(), 4u);
    std::vector<std::string> errors;
    EXPECT_TRUE(b.restorePages(errors));
    EXPECT_EQ(probed.sim->pmbusDevice(0xB0)->value(0x79), 0x0000);
}

TEST(QueryDiscovery, StatusRegistersAreReadWhereStatusWordPointsAtThem) {
    Rig rig(board(""));
    cli::Telemetry telemetry(rig.server, {0xB0, 0x40}, std::nullopt);
    rig.discover(telemetry);
    const auto statusReads = [&] {
        std::vector<std::string> reads;
        std::istringstream in(rig.sim->transcript());
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("S B0 W A 7", 0) == 0 && l.substr(9, 2) != "79")
                reads.push_back(l.substr(9, 2));
        }
        return reads;
    };
    rig.sim->clearTranscript();
    telemetry.refresh();
    EXPECT_EQ(statusReads(), std::vector<std::string>{}) << "a clear STATUS_WORD points nowhere";
    // VOUT (bit 15) and CML (bit 1) on page 0: STATUS_VOUT and STATUS_CML.
    auto device = rig.sim->pmbusDevice(0xB0);
    device->setValue(0x79, 0x8002, 0);
    device->setValue(0x7A, 0x80, 0);
    rig.sim->clearTranscript();
    const std::vector<cli::Sample> samples = telemetry.refresh();
    EXPECT_EQ(statusReads(), (std::vector<std::string>{"7A", "7E"})) << rig.sim->transcript();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].raw[17], 0x80);  // STATUS_VOUT
    EXPECT_FALSE(samples[1].raw[17]);     // page 1's STATUS_WORD is clear
    std::vector<std::string> errors;
    EXPECT_TRUE(telemetry.restorePages(errors));
}

}  // namespace

#else

TEST(QueryDiscovery, BuiltWithoutTheTool) { GTEST_SKIP() << "RAVLON_BUILD_TOOLS is off"; }

#endif
