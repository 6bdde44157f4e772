// Where telemetry's discovery meets a refusal while asking by QUERY (the PAGE
// write past a device's last page, or a device without QUERY), the refused
// frame is the only one: nothing of that bundle was left queued behind it to
// travel in a frame of its own.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Telemetry.h"
#include "TelemetryFindings.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace {

using namespace Korvane::Ravlon;

constexpr std::uint8_t kQuery = 0x1A;

// A two-page regulator; `extra` goes to it (a register at 0x1A: no QUERY).
std::string board(const std::string& extra) {
    return "device 0xB0 pages 2 name reg\n" + extra +
           "  word 0x79 0x0000 ro\n  byte 0x78 0x00 ro\n  send 0x03\n"
           "  page 0\n  vout_mode -9\n  linear16 0x8B 1.2 ro\n  linear11 0x88 12.0 ro\n"
           "  page 1\n  vout_mode -12\n  linear16 0x8B 3.3 ro\n  linear11 0x88 5.0 ro\n";
}

// The first transaction of each frame discovery sent: its command byte, and
// whether the frame went through.
struct Frame {
    std::uint8_t command;
    bool ok;
};

std::vector<Frame> discoveryFrames(const std::string& text, std::string& found) {
    const auto sim = std::make_shared<SimulatedAdapter>(*parseSimulatedBoard(text, nullptr));
    Ravlon server(sim);
    EXPECT_EQ(server.OpenPort(), Successful);
    std::mutex mutex;
    std::vector<Frame> frames;
    sim->setExchangeObserver([&](const ExchangeRecord& r) {
        std::lock_guard lock(mutex);
        frames.push_back({r.request[4], (r.answer[0] & 0x01) != 0});
    });
    cli::Telemetry telemetry(server, {0xB0}, std::nullopt);
    std::vector<std::string> errors;
    found = cli_run::findings(telemetry.discover(errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(telemetry.restorePages(errors));
    sim->setExchangeObserver(nullptr);
    return frames;
}

TEST(QueryRefusalFrames, TheRefusedFrameIsTheOnlyOneOfItsBundle) {
    struct Case {
        const char* what;
        std::string extra;
        std::uint8_t refusedCommand;  // the first of the refused frame
    };
    const Case cases[] = {
        {"the PAGE write past the last page", "", 0x00},
        {"a device without QUERY", "  byte 0x1A 0x00 ro\n", kQuery},
    };
    std::string findings[2];
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<Frame> frames = discoveryFrames(board(cases[c].extra), findings[c]);
        bool seen = false;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // A refused bundle of queries starts with the PAGE write or a
            // QUERY (the probe's refused reads start with the command read).
            const bool queries = frames[i].command == kQuery || frames[i].command == 0x00;
            if (frames[i].ok || !queries) continue;
            seen |= frames[i].command == cases[c].refusedCommand;
            // What follows is the clean-up or the probe, not a query left over.
            ASSERT_LT(i + 1, frames.size()) << cases[c].what;
            EXPECT_NE(frames[i + 1].command, kQuery) << cases[c].what << ", frame " << i + 1;
        }
        EXPECT_TRUE(seen) << cases[c].what;
    }
    // Asked or probed, the device reads the same.
    EXPECT_EQ(findings[0], findings[1]);
}

}  // namespace

#endif
