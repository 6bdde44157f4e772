// A repeat telemetry run checks that each device still names itself as it
// did (MFR_MODEL, MFR_REVISION) before it reads what the cache kept: each text
// in one frame, with the bytes on the bus those of the block read that found
// it, and the device's PAGE put back within the refresh.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DiscoveryCache.h"
#include "Telemetry.h"
#include "TelemetryFindings.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/ChildProcess.h"

namespace {

using namespace Korvane::Ravlon;
namespace fs = std::filesystem;

// A three-page regulator with a model longer than one frame holds, and a
// monitor without PAGE or MFR_REVISION.
constexpr std::string_view kBoard = R"(
device 0xB0 pages 3 name reg
  block 0x9A "RG-7 triple-rail regulator, revision with a long name"
  block 0x9B "C2"
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7E 0x00 ro
  send 0x03
  page 0
  vout_mode -9
  linear16 0x8B 1.2 ro
  linear11 0x88 12.0 ro
  page 1
  vout_mode -12
  linear16 0x8B 3.3 ro
  linear11 0x88 12.0 ro
  page 2
  vout_mode -12
  linear16 0x8B 5.0 ro
  linear11 0x88 12.0 ro
device 0x40 name mon
  block 0x9A "MN-2"
  word 0x79 0x0000 ro
  send 0x03
  vout_mode -8
  linear16 0x8B 12.0 ro
  linear11 0x89 3.0 ro
)";

struct Rig {
    explicit Rig(int pec = 0)
        : sim(std::make_shared<SimulatedAdapter>(*parseSimulatedBoard(kBoard, nullptr))),
          server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        server.setPecOption(pec);
        sim->enableTranscript();
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

// One run of telemetry with the cache in `file`: its findings, and the frames
// its sweep and its putting PAGE back took.
struct SweepRun {
    std::string findings;
    std::uint64_t sweepFrames = 0;
    std::uint64_t restoreFrames = 0;
};

SweepRun sweep(Rig& rig, const fs::path& file) {
    cli::DiscoveryCache cache(file);
    cli::Telemetry telemetry(rig.server, {0xB0, 0x40}, std::nullopt);
    telemetry.useCache(cache, "sim", true);
    std::vector<std::string> errors;
    SweepRun r;
    const std::uint64_t before = rig.sim->framesExecuted();
    r.findings = cli_run::findings(telemetry.discover(errors));
    r.sweepFrames = rig.sim->framesExecuted() - before;
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(telemetry.restorePages(errors));
    r.restoreFrames = rig.sim->framesExecuted() - before - r.sweepFrames;
    return r;
}

// The transcript's lines that read `command` at `address`.
std::vector<std::string> readsOf(const std::string& transcript, const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST(IdentityCheck, EachTextInOneFrameWithTheBusBytesOfItsBlockRead) {
    const fs::path dir = Korvane::Ravlon::testing::makeScratchFolder("ravlon_identity_");
    for (const int pec : {0, 1}) {
        const fs::path file = dir / std::to_string(pec) / "telemetry";
        Rig rig(pec);
        rig.sim->pmbusDevice(0xB0)->setPage(1);  // found on page 1, put back there
        const SweepRun first = sweep(rig, file);
        const std::string found = rig.sim->transcript();
        rig.sim->clearTranscript();
        const SweepRun repeat = sweep(rig, file);
        const std::string again = rig.sim->transcript();
        EXPECT_EQ(repeat.findings, first.findings) << "PEC " << pec;
        EXPECT_EQ(rig.sim->pmbusDevice(0xB0)->page(), 1) << "PEC " << pec;
        // MFR_MODEL and MFR_REVISION read the same on the bus as when found.
        for (const char* head :
             {"S B0 W A 9A A Sr B1 R", "S B0 W A 9B A Sr B1 R", "S 40 W A 9A A Sr 41 R"}) {
            EXPECT_EQ(readsOf(again, head), readsOf(found, head)) << head << ", PEC " << pec;
            EXPECT_EQ(readsOf(again, head).size(), 1u) << head << ", PEC " << pec;
        }
        if (pec != 0) continue;  // one transaction at a time: no frame figures
        // 0xB0's model (53 bytes, 57 pairs) in two frames, its revision and
        // 0x40's model in one each; both PAGE reads in one; the refresh's
        // 85 pairs (three pages and a page-less device, the last of its PAGE
        // writes putting PAGE back to 1) in three, and nothing left to put
        // back.
        EXPECT_EQ(repeat.sweepFrames, 8u) << again;
        EXPECT_EQ(repeat.restoreFrames, 0u) << again;
        EXPECT_EQ(first.restoreFrames, 0u) << found;
    }
}

}  // namespace

#endif
