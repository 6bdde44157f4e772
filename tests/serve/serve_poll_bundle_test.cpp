// The poller's later polls: every device found refreshed in one bundle, and
// a device that fails in it told apart by refreshing each alone.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Poller.h"
#include "SimulatedOpener.h"
#include "SnapshotWait.h"
#include "Telemetry.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

const std::vector<std::uint8_t> kAddresses{0x40, 0xB0, 0xB4, 0xB8};

// Frames of one refresh of every device together, on a board of its own.
std::uint64_t togetherFrames() {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    EXPECT_EQ(server.OpenPort(), Successful);
    cli::Telemetry telemetry(server, kAddresses, std::nullopt);
    std::vector<std::string> errors;
    EXPECT_EQ(telemetry.discover(errors).size(), 9u);
    const std::uint64_t before = sim->framesExecuted();
    (void)telemetry.refresh();
    return sim->framesExecuted() - before;
}

struct PollRun {
    PollRun() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        PollSettings settings;
        settings.interval = 10ms;
        settings.addresses = kAddresses;
        settings.longestBackoff = 20ms;
        settings.afterPoll = [this] {
            std::lock_guard lock(mutex);
            const std::uint64_t now = sim->framesExecuted();
            frames.push_back(now - last);
            last = now;
        };
        poller = std::make_unique<Poller>(settings, simulatedOpener(server), store);
    }
    ~PollRun() { poller->stop(); }

    SnapshotPtr waitFor(const std::function<bool(const Snapshot&)>& test) {
        return waitForSnapshot(store, test);
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    SampleStore store{16};
    std::unique_ptr<Poller> poller;
    std::mutex mutex;
    std::vector<std::uint64_t> frames;
    std::uint64_t last = 0;
};

bool up(const Snapshot& s, std::uint8_t address) {
    for (const DeviceState& d : s.devices) {
        if (d.address == address) return d.up;
    }
    return false;
}

TEST(PollBundle, LaterPollsTakeTheFramesOfOneRefreshOfEveryDevice) {
    const std::uint64_t together = togetherFrames();
    PollRun run;
    run.poller->start();
    // A poll's snapshot is published before its afterPoll runs: once poll 5
    // is out, the frames of polls 1 to 4 are counted.
    const SnapshotPtr s = run.waitFor([](const Snapshot& s) { return s.sequence >= 5; });
    for (const std::uint8_t a : kAddresses) EXPECT_TRUE(up(*s, a)) << int(a);
    std::lock_guard lock(run.mutex);
    ASSERT_GE(run.frames.size(), 4u);
    for (std::size_t poll = 1; poll < run.frames.size(); ++poll)
        EXPECT_EQ(run.frames[poll], together) << poll;
    // Each device was reached once a poll.
    for (const std::uint8_t a : kAddresses)
        EXPECT_EQ(s->counters.devices.at(a).exchanges, s->sequence) << int(a);
}

TEST(PollBundle, ADeviceThatStopsAnsweringFailsAloneTheOthersStayUp) {
    PollRun run;
    run.poller->start();
    run.waitFor([](const Snapshot& s) { return s.sequence >= 2 && up(s, 0xB4); });
    run.sim->detach(0xB4);
    const SnapshotPtr s = run.waitFor([](const Snapshot& s) { return !up(s, 0xB4); });
    for (const std::uint8_t a : {0x40, 0xB0, 0xB8}) EXPECT_TRUE(up(*s, a)) << int(a);
    for (const DeviceState& d : s->devices) {
        if (d.address == 0xB4)
            EXPECT_FALSE(d.error.empty());
        else
            EXPECT_FALSE(d.pages.empty()) << int(d.address);
    }
}

}  // namespace
