// The poller on a simulated board, polling every 10 ms, with the frames of
// each poll counted; and the frames of one refresh bundle to hold them to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Poller.h"
#include "SimulatedOpener.h"
#include "SnapshotWait.h"
#include "Telemetry.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::serve {

// Frames of one refresh of these devices together (after their discovery
// found `samples` pages), on the board `sim` alone.
inline std::uint64_t refreshFrames(const std::shared_ptr<SimulatedAdapter>& sim,
                                   const std::vector<std::uint8_t>& addresses,
                                   std::size_t samples) {
    Ravlon server(sim);
    EXPECT_EQ(server.OpenPort(), Successful);
    cli::Telemetry telemetry(server, addresses, std::nullopt);
    std::vector<std::string> errors;
    EXPECT_EQ(telemetry.discover(errors).size(), samples);
    const std::uint64_t before = sim->framesExecuted();
    (void)telemetry.refresh();
    return sim->framesExecuted() - before;
}

struct FramedPolls {
    // `addresses` empty: every device that answers.
    explicit FramedPolls(std::shared_ptr<SimulatedAdapter> board,
                         std::vector<std::uint8_t> addresses = {})
        : sim(std::move(board)), server(sim) {
        using namespace std::chrono_literals;
        PollSettings settings;
        settings.interval = 10ms;
        settings.addresses = std::move(addresses);
        settings.longestBackoff = 20ms;
        settings.afterPoll = [this] {
            std::lock_guard lock(mutex);
            const std::uint64_t now = sim->framesExecuted();
            frames.push_back(now - last);
            last = now;
        };
        poller = std::make_unique<Poller>(settings, simulatedOpener(server), store);
    }
    ~FramedPolls() { poller->stop(); }

    SnapshotPtr waitFor(const std::function<bool(const Snapshot&)>& test) {
        return waitForSnapshot(store, test);
    }
    // The frames of the polls after the first `from`, as counted so far.
    std::vector<std::uint64_t> framesAfter(std::size_t from) {
        std::lock_guard lock(mutex);
        return {frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())),
                frames.end()};
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    SampleStore store{64};
    std::unique_ptr<Poller> poller;
    std::mutex mutex;
    std::vector<std::uint64_t> frames;  // per poll, in order
    std::uint64_t last = 0;
};

}  // namespace Korvane::Ravlon::serve
