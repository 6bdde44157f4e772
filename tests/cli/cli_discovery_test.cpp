// Telemetry's discovery on the simulator, in process: bundled where a read is
// likely to answer, the same findings with and without bundles, and the cache
// that lets a repeat run skip discovery for devices that name themselves the
// same.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DiscoveryCache.h"
#include "Telemetry.h"
#include "TelemetryFindings.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/ChildProcess.h"
#include "support/Environment.h"

namespace {

using namespace Korvane::Ravlon;
namespace fs = std::filesystem;

// Two devices without noise: a two-page regulator and a monitor without PAGE
// or MFR_REVISION; page 1 lacks READ_POUT, which page 0 has.
constexpr std::string_view kBoard = R"(
device 0xB0 pages 2 name reg
  block 0x9A "RG-1"
  block 0x9B "A1"
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7E 0x00 ro
  send 0x03
  page 0
  vout_mode -9
  linear16 0x8B 1.2 ro
  linear11 0x88 12.0 ro
  linear11 0x96 18.0 ro
  page 1
  vout_mode -12
  linear16 0x8B 3.3 ro
  linear11 0x88 12.0 ro
device 0x40 name mon
  block 0x9A "MN-2"
  word 0x79 0x0000 ro
  send 0x03
  vout_mode -8
  linear16 0x8B 12.0 ro
  linear11 0x89 3.0 ro
)";

fs::path scratch() {
    static const fs::path dir = Korvane::Ravlon::testing::makeScratchFolder("ravlon_discovery_");
    return dir;
}

struct Rig {
    explicit Rig(AdapterPresence presence = AdapterPresence::Hid)
        : sim(std::make_shared<SimulatedAdapter>(*parseSimulatedBoard(kBoard, nullptr), presence)),
          server(sim) {
        server.oldDongle = presence == AdapterPresence::Legacy;
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->enableTranscript();
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

using cli_run::findings;

std::vector<cli::Sample> discover(Rig& rig, cli::DiscoveryCache* cache = nullptr,
                                  bool lookUp = true) {
    cli::Telemetry telemetry(rig.server, {0xB0, 0x40}, std::nullopt);
    if (cache) telemetry.useCache(*cache, "sim", lookUp);
    std::vector<std::string> errors;
    auto samples = telemetry.discover(errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(telemetry.restorePages(errors));
    return samples;
}

// A command the device refused: its address acknowledged, the command not.
bool refusedAny(const std::string& transcript) {
    static const std::regex refused("^S [0-9A-F]{2} W A [0-9A-F]{2} N P$");
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, refused)) return true;
    }
    return false;
}

TEST(Discovery, BundledFindingsMatchOneTransactionAtATime) {
    Rig hid;
    const std::string bundled = findings(discover(hid));
    for (const AdapterPresence presence : {AdapterPresence::Legacy, AdapterPresence::Hid}) {
        Rig alone(presence);
        if (presence == AdapterPresence::Hid)
            alone.server.setPecOption(1);  // PEC: no batched reads
        EXPECT_EQ(findings(discover(alone)), bundled);
    }
    // Page 1 lost READ_POUT (0x96), which page 0 answered.
    EXPECT_NE(bundled.find("176/0/23 "), std::string::npos) << bundled;
    const std::vector<cli::Sample> s = discover(hid);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0].raw[14].has_value());
    EXPECT_FALSE(s[1].raw[14].has_value());
}

TEST(Discovery, BundlesCostFewerFramesThanOneTransactionAtATime) {
    // The default board's regulators answer many readings on every page.
    std::uint64_t frames[2] = {};
    for (const int pec : {0, 1}) {
        const auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
        Ravlon server(sim);
        ASSERT_EQ(server.OpenPort(), Successful);
        server.setPecOption(pec);  // with PEC every read goes alone
        cli::Telemetry telemetry(server, {0xB0, 0xB4}, std::nullopt);
        std::vector<std::string> errors;
        const std::uint64_t before = sim->framesExecuted();
        EXPECT_EQ(telemetry.discover(errors).size(), 4u);
        frames[pec] = sim->framesExecuted() - before;
    }
    EXPECT_LT(frames[0], frames[1]);
}

TEST(Discovery, ARepeatRunReadsWhatWasLearntWithoutProbing) {
    const fs::path file = scratch() / "repeat" / "telemetry";
    Rig rig;
    std::string first;
    {
        cli::DiscoveryCache cache(file);
        first = findings(discover(rig, &cache));
    }
    ASSERT_TRUE(fs::exists(file));
    rig.sim->clearTranscript();
    cli::DiscoveryCache cache(file);
    const std::uint64_t before = rig.sim->framesExecuted();
    EXPECT_EQ(findings(discover(rig, &cache)), first);
    EXPECT_FALSE(refusedAny(rig.sim->transcript())) << rig.sim->transcript();
    // MFR_MODEL twice and MFR_REVISION once (a frame each), both PAGE reads
    // in one frame, the refresh's 77 pairs (PAGE put back among them) in
    // three.
    EXPECT_LE(rig.sim->framesExecuted() - before, 7u) << rig.sim->transcript();
    // Without looking up, everything is tried again.
    rig.sim->clearTranscript();
    EXPECT_EQ(findings(discover(rig, &cache, false)), first);
    EXPECT_TRUE(refusedAny(rig.sim->transcript()));
}

TEST(Discovery, ADeviceThatNamesItselfOtherwiseOrAnswersOtherwiseIsFoundAfresh) {
    struct Case {
        const char* what;
        void (*change)(SimulatedAdapter&);
    };
    const Case cases[] = {
        {"new revision",
         [](SimulatedAdapter& sim) {
             const std::uint8_t b[] = {'B', '1'};
             sim.pmbusDevice(0xB0)->setBlock(0x9B, b);
         }},
        {"other model",
         [](SimulatedAdapter& sim) {
             const std::uint8_t m[] = {'M', 'N', '-', '3'};
             sim.pmbusDevice(0x40)->setBlock(0x9A, m);
         }},
        // The check reads as many bytes as the kept text has: a count
        // that differs is a change, whatever the bytes before it.
        {"a longer model that starts the same",
         [](SimulatedAdapter& sim) {
             const std::uint8_t m[] = {'R', 'G', '-', '1', '0'};
             sim.pmbusDevice(0xB0)->setBlock(0x9A, m);
         }},
        {"a shorter model",
         [](SimulatedAdapter& sim) {
             const std::uint8_t m[] = {'M', 'N'};
             sim.pmbusDevice(0x40)->setBlock(0x9A, m);
         }},
        {"a longer revision",
         [](SimulatedAdapter& sim) {
             const std::uint8_t b[] = {'A', '1', 'a'};
             sim.pmbusDevice(0xB0)->setBlock(0x9B, b);
         }},
        {"a reading gone, same name",
         [](SimulatedAdapter& sim) {
             sim.detach(0x40);
             auto d = sim.addPmbusDevice(0x40);
             d->defineBlock(0x9A, "MN-2");
             d->defineWord(0x79, 0);
             d->defineWord(0x8B, 0x0C00);
             d->defineByte(0x20, 0x18);
         }},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch() / c.what / "telemetry";
        Rig rig;
        {
            cli::DiscoveryCache cache(file);
            discover(rig, &cache);
        }
        c.change(*rig.sim);
        Rig fresh;
        c.change(*fresh.sim);
        cli::DiscoveryCache cache(file);
        EXPECT_EQ(findings(discover(rig, &cache)), findings(discover(fresh))) << c.what;
        // What was found afresh replaced the entry: the next run probes nothing.
        rig.sim->clearTranscript();
        cli::DiscoveryCache again(file);
        EXPECT_EQ(findings(discover(rig, &again)), findings(discover(fresh))) << c.what;
        EXPECT_FALSE(refusedAny(rig.sim->transcript())) << c.what << "\n" << rig.sim->transcript();
    }
}

TEST(DiscoveryCache, TextRoundTripsAndDamageIsAnEmptyCache) {
    cli::DiscoveryCache::Entries entries;
    entries[{"sim", 0xB0}] = {
        "RG 1\n",
        "",
        {{0, true, pmbus::Coefficients{125, -3, -2}, {0x88, 0x79}}, {1, false, std::nullopt, {}}}};
    entries[{"hid", 0x40}] = {"MN", "A", {{std::nullopt, true, std::nullopt, {0x8B}}}};
    const std::string text = cli::DiscoveryCache::format(entries);
    EXPECT_EQ(cli::DiscoveryCache::parse(text), entries);

    const std::string head = "ravlon telemetry discovery 2\n";
    const std::string device = "device 73696d 176 5247 -\n";
    const char* damaged[] = {
        "",
        // The layout before the scans were kept.
        "ravlon telemetry discovery 1\ndevice 73696d 176 5247 -\npage 0 1 - 136\n",
        "page 0 1 - 136\n",            // a page before any device
        "device 73696d 176 5247 -\n",  // a device without pages
        "device 73696d 999 5247 -\npage 0 1 - 136\n",
        "device 73696d 176 - -\npage 0 1 - 136\n",  // no model
        "device 7369 6d 176 5247 -\npage 0 1 - 136\n",
        "device 73696 176 5247 -\npage 0 1 - 136\n",  // odd hex
        "device 73696d 176 5247 -\npage 256 1 - 136\n",
        "device 73696d 176 5247 -\npage 0 2 - 136\n",
        "device 73696d 176 5247 -\npage 0 1 1,2 136\n",
        "device 73696d 176 5247 -\npage 0 1 1,2,300 136\n",
        "device 73696d 176 5247 -\npage 0 1 - 136,x\n",
        "device 73696d 176 5247 -\npage 0 1 - 136 extra\n",
    };
    for (const char* d : damaged) {
        const std::string body = d;
        const std::string whole = body.rfind("ravlon", 0) == 0 ? body : head + body;
        EXPECT_TRUE(cli::DiscoveryCache::parse(whole).empty()) << whole;
    }
    EXPECT_EQ(cli::DiscoveryCache::parse(head + device + "page 0 1 - 136\n").size(), 1u);

    // A damaged file on disk reads as empty and is written anew.
    const fs::path file = scratch() / "damaged" / "telemetry";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "garbage\n";
    cli::DiscoveryCache cache(file);
    EXPECT_EQ(cache.find({"sim", 0xB0}), nullptr);
    cache.store({"sim", 0xB0}, entries[{"sim", 0xB0}]);
    EXPECT_TRUE(cache.save());
    EXPECT_NE(cli::DiscoveryCache(file).find({"sim", 0xB0}), nullptr);
}

TEST(DiscoveryCache, FileUnderTheUsersCacheFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> file;
    };
    const Case cases[] = {
        {"/x/cache", "/home/u", fs::path("/x/cache/ravlon/telemetry")},
        {"", "/home/u", fs::path("/home/u/.cache/ravlon/telemetry")},
        {nullptr, "/home/u", fs::path("/home/u/.cache/ravlon/telemetry")},
        {nullptr, nullptr, std::nullopt},
    };
    // Windows' own cache folder would come first.
    Korvane::Ravlon::testing::setEnvironment("LOCALAPPDATA", nullptr);
    for (const Case& c : cases) {
        Korvane::Ravlon::testing::setEnvironment("XDG_CACHE_HOME", c.xdg);
        Korvane::Ravlon::testing::setEnvironment("HOME", c.home);
        EXPECT_EQ(cli::DiscoveryCache::defaultFile(), c.file);
    }
}

TEST(DiscoveryCache, AFolderThatCannotBeWrittenCostsOnlyTheCache) {
    // The cache's folder is a file: nothing can be saved, discovery works.
    const fs::path blocker = scratch() / "blocker";
    std::ofstream(blocker) << "x";
    Rig rig;
    cli::DiscoveryCache cache(blocker / "telemetry");
    const std::string found = findings(discover(rig, &cache));
    Rig plain;
    EXPECT_EQ(found, findings(discover(plain)));
    EXPECT_FALSE(cache.save());
}

}  // namespace

#endif
