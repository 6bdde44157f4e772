// The poller's later polls: every device found refreshed in one bundle, and
// a device that fails in it told apart by refreshing each alone.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "FramedPolls.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

const std::vector<std::uint8_t> kAddresses{0x40, 0xB0, 0xB4, 0xB8};

std::uint64_t togetherFrames() {
    return refreshFrames(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard()), kAddresses,
                         9);
}

struct PollRun : FramedPolls {
    PollRun()
        : FramedPolls(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard()), kAddresses) {}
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
