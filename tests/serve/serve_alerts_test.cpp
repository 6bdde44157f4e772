// The poller and the Alert Response Address: a device that pulls SMBALERT#
// is named with its status, listed until its status reads clear, counted
// and logged as an event; the ARA is read only in polls where a status bit
// rose, so every other poll keeps its frames. The views: the alert list in
// the sample, the alert counter and the device info metric.
#include <gtest/gtest.h>

#include <vector>

#include "AlertResponse.h"
#include "FramedPolls.h"
#include "Views.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

// A power stage at 0x30 that shuts down on over-temperature, beside a quiet
// device at 0x32.
const char* const kBoard = R"(device 0x60 name hot
  byte 0x01 0x80
  send 0x03
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7D 0x00 ro
  byte 0x7E 0x00 ro
  byte 0x50 0x80
  linear11 0x4F 110
  vout_mode -9
  linear16 0x21 1.0
  linear16 0x8B 1.0 ro
  linear11 0x8D 40 ro
  block 0x99 "KORVANE"
  block 0x9A "KV-HOT"
  block 0x9B "B1"
  block 0x9E "SN-7"
  power_stage
device 0x64 name quiet
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7E 0x00 ro
  send 0x03
  vout_mode -9
  linear16 0x8B 3.3 ro
)";

std::shared_ptr<SimulatedAdapter> boardSim() {
    BoardParseError error;
    const auto board = parseSimulatedBoard(kBoard, &error);
    EXPECT_TRUE(board) << error.line << ": " << error.message;
    auto sim = std::make_shared<SimulatedAdapter>();
    sim->loadBoard(*board);
    return sim;
}

struct AlertRun : FramedPolls {
    AlertRun() : FramedPolls(boardSim()) {}
    void overheat(double celsius) { sim->pmbusDevice(0x60)->setLinear11(0x8D, celsius); }
};

const Event* alertEvent(const Snapshot& s) {
    for (const Event& e : s.events) {
        if (e.kind == "alert") return &e;
    }
    return nullptr;
}

TEST(PollAlerts, AFaultIsNamedCountedAndListedUntilItsStatusReadsClear) {
    AlertRun run;
    run.poller->start();
    const SnapshotPtr quiet = run.waitFor([](const Snapshot& s) { return s.sequence >= 4; });
    EXPECT_TRUE(quiet->alerts.empty());
    EXPECT_EQ(quiet->counters.alerts.at(0x60), 0u) << "counted from 0 before any alert";
    // After the first (the discovery), a quiet poll is the refresh bundle alone.
    const std::uint64_t quietFrames = refreshFrames(boardSim(), {0x60, 0x64}, 2);
    const std::vector<std::uint64_t> before = run.framesAfter(1);
    ASSERT_GE(before.size(), 2u);
    for (const std::uint64_t f : before) EXPECT_EQ(f, quietFrames);

    run.overheat(130.0);
    const SnapshotPtr alerted = run.waitFor([](const Snapshot& s) { return !s.alerts.empty(); });
    ASSERT_EQ(alerted->alerts.size(), 1u);
    const StandingAlert& a = alerted->alerts.front();
    EXPECT_EQ(a.address, 0x60);
    EXPECT_EQ(a.status, "FAULT POWER_GOOD# OFF OT_FAULT");
    EXPECT_EQ(a.severity, "fault");
    EXPECT_EQ(alerted->counters.alerts.at(0x60), 1u);
    const Event* event = alertEvent(*alerted);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->severity, "fault");
    EXPECT_EQ(event->text, "SMBALERT#: FAULT POWER_GOOD# OFF OT_FAULT");
    // The event of the one page whose status is not clear.
    EXPECT_EQ(event->page, alerted->devices.front().pages.front().page);

    // Later polls see the status as it was: the alert stands and the ARA is
    // not read again, so every later poll costs what a refresh of the
    // faulted device does.
    const std::uint64_t from = alerted->sequence;
    const SnapshotPtr later =
        run.waitFor([&](const Snapshot& s) { return s.sequence >= from + 5; });
    EXPECT_EQ(later->alerts.size(), 1u);
    EXPECT_EQ(later->counters.alerts.at(0x60), 1u);
    const std::vector<std::uint64_t> frames = run.framesAfter(from);
    ASSERT_GE(frames.size(), 4u);
    auto hot = boardSim();
    hot->pmbusDevice(0x60)->setLinear11(0x8D, 130.0);
    const std::uint64_t faultedFrames = refreshFrames(hot, {0x60, 0x64}, 2);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], faultedFrames) << i;

    // Cooled and cleared: the list empties, the count stays.
    run.overheat(40.0);
    WriteRequest clear;
    clear.action = WriteAction::ClearFaults;
    clear.address = 0x60;
    ASSERT_EQ(run.poller->submit(clear).get().httpStatus, 200);
    const SnapshotPtr cleared = run.waitFor([](const Snapshot& s) { return s.alerts.empty(); });
    EXPECT_EQ(cleared->counters.alerts.at(0x60), 1u);
    EXPECT_EQ(cleared->counters.alerts.at(0x64), 0u);
}

TEST(PollAlerts, AnAlertRaisedBeforeTheServerStartedIsListedAtItsFirstPoll) {
    AlertRun run;
    run.overheat(130.0);
    std::uint32_t t = 0;
    ASSERT_EQ(run.server.OpenPort(), Successful);
    ASSERT_EQ(run.server.get_Data(ReadWriteWord, 0x8D, 0x60, t), Successful);  // trips OT_FAULT
    run.poller->start();
    const SnapshotPtr first = run.waitFor([](const Snapshot& s) { return s.sequence >= 1; });
    ASSERT_EQ(first->alerts.size(), 1u);
    EXPECT_EQ(first->alerts.front().address, 0x60);
    EXPECT_NE(alertEvent(*first), nullptr);
}

TEST(AlertResponse, EachAlertingDeviceOnceInAddressOrderThenOneFailedRead) {
    auto sim = boardSim();
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(cli::readAlerts(server).empty()) << "nobody pulls SMBALERT#";
    sim->pmbusDevice(0x60)->setLinear11(0x8D, 130.0);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x8D, 0x60, value), Successful);
    ASSERT_NE(server.get_Data(ReadWriteByte, 0x99, 0x64, value),
              Successful);  // CML on the quiet one
    const std::uint64_t before = sim->framesExecuted();
    const std::vector<cli::Alert> alerts = cli::readAlerts(server);
    const std::uint64_t frames = sim->framesExecuted() - before;
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].address, 0x60);
    EXPECT_EQ(alerts[1].address, 0x64);
    EXPECT_EQ(cli::statusCell(alerts[1].status), "FAULT INVALID_COMMAND");
    // Per device one answer and its status registers, then one read nobody answers.
    std::size_t statusReads = 0;
    for (const cli::Alert& a : alerts) statusReads += 1 + a.status.details.size();
    EXPECT_EQ(frames, alerts.size() + statusReads + 1);
    EXPECT_TRUE(cli::readAlerts(server).empty()) << "each let go once it answered";
}

TEST(AlertViews, TheSampleListsTheAlertsAndTheMetricsCountThemAndTellWhoIsWho) {
    Snapshot s;
    s.adapter.name = "sim";
    s.time = std::chrono::system_clock::time_point(5000s);
    DeviceState d{0x60, true, "", {}};
    d.identity.mfrId = "KORVANE";
    d.identity.model = "KV \"HOT\"";
    d.identity.serial = "SN-7";
    s.devices.push_back(d);
    s.devices.push_back(DeviceState{0x64, false, "no answer", {}});
    s.alerts.push_back({0x60, s.time, "page 0: FAULT POWER_GOOD# OFF OT_FAULT", "fault", 0});
    s.counters.alerts = {{0x60, 2}, {0x64, 0}};
    const std::string json = sampleJson(s);
    EXPECT_NE(json.find(R"("alerts":[{"adapter":"sim","address":"0x30","time":5e+06,)"
                        R"("status":"page 0: FAULT POWER_GOOD# OFF OT_FAULT","severity":"fault",)"
                        R"("count":2}])"),
              std::string::npos)
        << json;
    const std::string metrics = prometheusText(s);
    for (const char* line : {
             "# TYPE ravlon_alerts_total counter\n",
             "ravlon_alerts_total{adapter=\"sim\",address=\"0x30\"} 2\n",
             "ravlon_alerts_total{adapter=\"sim\",address=\"0x32\"} 0\n",
             "# TYPE ravlon_device_info gauge\n",
             "ravlon_device_info{adapter=\"sim\",address=\"0x30\",mfr_id=\"KORVANE\",model=\"KV "
             "\\\"HOT\\\"\",revision=\"\",serial=\"SN-7\"} 1\n",
         }) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\nin\n" << metrics;
    }
    EXPECT_EQ(metrics.find("ravlon_device_info{adapter=\"sim\",address=\"0x32\""),
              std::string::npos)
        << "a device that does not answer tells nothing of itself";
}

}  // namespace
