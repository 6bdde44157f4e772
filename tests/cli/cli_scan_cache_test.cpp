// The scan of the bus kept in the discovery cache: taken as it was for an
// hour, the bus scanned again when it is older, on --rediscover, or when a
// device it names no longer answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "DiscoveryCache.h"

namespace {

using namespace Korvane::Ravlon;
using namespace cli_run;

TEST(ScanCache, AScanIsTakenAsItWasForAnHour) {
    cli::DiscoveryCache::Scans scans;
    scans["hid:A1"] = {1000, {0x40, 0xB0}};
    const std::string text = cli::DiscoveryCache::format({}, scans);
    const std::string file = writeFile("scan_cache", text);
    cli::DiscoveryCache cache(file);
    struct Case {
        std::int64_t now;
        bool recent;
    };
    for (const Case c :
         {Case{1000, true}, Case{1000 + 3599, true}, Case{1000 + 3600, false}, Case{999, false}}) {
        SCOPED_TRACE(c.now);
        const auto found = cache.scan("hid:A1", c.now);
        EXPECT_EQ(found.has_value(), c.recent);
        if (found) {
            EXPECT_EQ(*found, (std::vector<std::uint8_t>{0x40, 0xB0}));
        }
    }
    EXPECT_FALSE(cache.scan("hid:B2", 1000)) << "another adapter's bus";

    cli::DiscoveryCache::Scans back;
    EXPECT_TRUE(cli::DiscoveryCache::parse(text, &back).empty());
    EXPECT_EQ(back, scans);
    // A damaged scan line (an odd address byte) is a damaged file.
    std::string damaged = text;
    damaged.replace(damaged.find("64,176"), 6, "65,176");
    back.clear();
    cli::DiscoveryCache::parse(damaged, &back);
    EXPECT_TRUE(back.empty());
}

// Frames reported by --trace: discovery's, then the one that puts PAGE back.
std::vector<int> frames(const std::string& err) {
    std::vector<int> found;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("-- ", 0) == 0) found.push_back(std::stoi(line.substr(3)));
    }
    return found;
}

// The ADDR and PAGE columns of a table (the lab regulator's readings vary).
std::string rows(const std::string& table) {
    std::string out;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) out += line.substr(0, 12) + "\n";
    return out;
}

bool scanned(const std::string& err) { return err.find("S 06 W N P\n") != std::string::npos; }

TEST(ScanCache, ARepeatRunReadsTheDevicesTheScanFoundWithoutScanning) {
    const std::string cache = "XDG_CACHE_HOME=" + scratch() + "/scan_repeat";
    const Result first = ravlon({"--trace", "telemetry"}, "", {cache});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(scanned(first.err));
    const Result again = ravlon({"--trace", "telemetry"}, "", {cache});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(scanned(again.err)) << again.err;
    EXPECT_EQ(again.out, first.out);
    // One sweep: PAGE is put back within its refresh, no frame after it.
    ASSERT_EQ(frames(again.err).size(), 1u) << again.err;
    EXPECT_LE(frames(again.err)[0], 30);
    const Result fresh = ravlon({"--trace", "telemetry", "--rediscover"}, "", {cache});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(scanned(fresh.err));
    EXPECT_EQ(fresh.out, first.out);
}

TEST(ScanCache, ADeviceTheScanNamedThatNoLongerAnswersBringsANewScan) {
    const std::string folder = scratch() + "/scan_gone";
    const std::string cache = "XDG_CACHE_HOME=" + folder;
    const Result first = ravlon({"telemetry"}, "", {cache});
    ASSERT_EQ(first.status, 0) << first.err;
    // The kept scan also names 0xE0 (7-bit 0x70), where nothing answers.
    const std::filesystem::path file = std::filesystem::path(folder) / "ravlon" / "telemetry";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::string edited = text.str();
    const auto at = edited.find("64,176,180,184");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 14, "64,176,180,184,224");
    std::ofstream(file, std::ios::trunc) << edited;

    const Result again = ravlon({"--trace", "telemetry"}, "", {cache});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(scanned(again.err)) << again.err;
    EXPECT_EQ(rows(again.out), rows(first.out));
    EXPECT_EQ(again.err.find("telemetry:"), std::string::npos) << again.err;
}

}  // namespace
