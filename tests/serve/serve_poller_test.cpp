// The poller on the simulated board: readings and status, a device that
// stops answering and comes back, a lost adapter, and the writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Poller.h"
#include "SimulatedOpener.h"
#include "SnapshotWait.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

// Taken from the simulator's own default board, so the tests that wait for the whole board follow
// it when a device is added or removed.
const std::size_t kBoardDevices = defaultSimulatedBoard().devices.size();

// Gives a command's position in cli::kReadings, which is also its position in PageReadings::value.
// An unknown command gives the table's size, one past the last entry, so value() must only be
// asked for commands in the table.
std::size_t readingIndex(std::uint8_t command) {
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].command == command) return r;
    }
    return cli::kReadings.size();
}

// The poller works through `server` on the same simulated adapter that the tests hold as `sim`, so
// a test can change registers or unplug the adapter behind the poller's back and then watch the
// store for the effect. Nothing is polled until a test calls start(), which leaves room to prepare
// the board first.
class PollerTest : public testing::Test {
protected:
    PollerTest() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {}

    // An empty address list leaves the poller to find the devices itself; the tests that pass none
    // then see the whole board.
    void start(std::vector<std::uint8_t> addresses = {},
               const std::function<void(PollSettings&)>& adjust = {}) {
        PollSettings settings;
        // Runs before the assignments below, so the interval, the addresses and the longest
        // backoff set here win over whatever `adjust` put in them. The short times keep many polls
        // and retries within a bounded wait.
        if (adjust) adjust(settings);
        settings.interval = 20ms;
        settings.addresses = std::move(addresses);
        settings.longestBackoff = 40ms;
        poller = std::make_unique<Poller>(settings, simulatedOpener(server), store);
        poller->start();
    }

    // Waits (bounded) for a snapshot that satisfies `test`.
    template <class Test>
    SnapshotPtr waitFor(Test test) {
        return waitForSnapshot(store, test);
    }

    // The pointer leads into the snapshot and is valid only as long as the caller holds it; null
    // means that the address is not listed.
    static const DeviceState* device(const Snapshot& s, std::uint8_t address) {
        for (const DeviceState& d : s.devices) {
            if (d.address == address) return &d;
        }
        return nullptr;
    }

    // An empty result can mean an unlisted device, a missing page or a reading without a value.
    // Callers that expect a number turn it into NAN, which fails every EXPECT_NEAR, so a missing
    // reading cannot pass as a match.
    static std::optional<double> value(const Snapshot& s, std::uint8_t address, unsigned page,
                                       std::uint8_t command) {
        const DeviceState* d = device(s, address);
        if (!d) return std::nullopt;
        for (const PageReadings& p : d->pages) {
            if (p.page == page) return p.value[readingIndex(command)];
        }
        return std::nullopt;
    }

    // Hands the request to the poller and blocks the test until the outcome arrives, so start()
    // must have been called before.
    WriteOutcome write(const WriteRequest& r) {
        auto future = poller->submit(r);
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    // Members are destroyed in reverse order: the poller goes first, while the store and the
    // server it uses still exist. Keep `poller` declared last.
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    SampleStore store{16};
    std::unique_ptr<Poller> poller;
};

}  // namespace

TEST_F(PollerTest, FindsTheBoardAndReadsEveryPageWithItsStatus) {
    start();
    const SnapshotPtr s =
        waitFor([](const Snapshot& s) { return s.devices.size() == kBoardDevices; });
    EXPECT_TRUE(s->adapter.connected);
    EXPECT_NEAR(value(*s, 0xB0, 1, 0x8B).value_or(NAN), 3.301, 0.001);
    EXPECT_NEAR(value(*s, 0xB4, 0, 0x8C).value_or(NAN), 8.0, 1e-9);
    // READ_VOUT in every format VOUT_MODE selects: linear, direct (with the
    // page's COEFFICIENTS), IEEE half; VID names no code table, so no value.
    EXPECT_NEAR(value(*s, 0xB8, 0, 0x8B).value_or(NAN), 48.0, 0.05);
    EXPECT_NEAR(value(*s, 0xB8, 1, 0x8B).value_or(NAN), 12.0, 0.05);
    EXPECT_NEAR(value(*s, 0xB8, 2, 0x8B).value_or(NAN), 5.0, 0.05);
    // The same check on pages 0 to 2 found values, so the device is listed and only this page's
    // format leaves the reading empty.
    EXPECT_EQ(value(*s, 0xB8, 3, 0x8B), std::nullopt);
    for (const DeviceState& d : s->devices) {
        EXPECT_TRUE(d.up) << int(d.address);
        if (d.address == 0xB8) continue;  // the lab regulator's faults come and go
        for (const PageReadings& p : d.pages) {
            // Finding the pages and readings leaves no flag set: the
            // telemetry clears what its own probe set. (0x40 has STATUS_BYTE
            // alone, which the telemetry does not read.)
            ASSERT_EQ(p.status.top.has_value(), d.address != 0x40) << int(d.address);
            if (p.status.top) {
                EXPECT_EQ(p.status.top->value, 0) << int(d.address);
            }
        }
    }
    // READ_VOUT above its VOUT_OV_FAULT_LIMIT on page 1: the simulated
    // device latches STATUS_VOUT's fault, and it shows on that page only.
    auto regulator = sim->pmbusDevice(0xB0);
    // The reading of 3.6 V lies 0.1 V above the new limit of 3.5 V. Both are set on page 1 alone,
    // which is what lets the checks on page 0 show that pages are kept apart.
    regulator->setLinear16(0x40, 3.5, 1, Access::ReadWrite);
    regulator->setLinear16(0x8B, 3.6, 1);
    // Snapshots keep coming while the fault builds up, so the page count and the presence of a
    // status are checked before page 1 is looked into.
    const SnapshotPtr faulted = waitFor([](const Snapshot& s) {
        const DeviceState* d = device(s, 0xB0);
        if (!d || d->pages.size() != 2 || !d->pages[1].status.top) return false;
        return (d->pages[1].status.top->value & 0x0020) != 0;  // VOUT_OV_FAULT
    });
    // The summary word only says that there is an output fault; this looks for its cause among the
    // page's detailed status registers.
    const auto hasFault = [&](unsigned page) {
        for (const cli::StatusReading& r : device(*faulted, 0xB0)->pages[page].status.details) {
            if (r.code == 0x7A && (r.value & 0x80)) return true;  // STATUS_VOUT's VOUT_OV_FAULT
        }
        return false;
    };
    EXPECT_TRUE(hasFault(1));
    EXPECT_FALSE(hasFault(0));
    // The polls left every PAGE as it was found.
    poller->stop();
    // Read only after stop(), since a poll in progress may have another page selected for the
    // moment.
    EXPECT_EQ(regulator->page(), 0);
}

TEST_F(PollerTest, ADeviceThatStopsAnsweringIsDownAndComesBack) {
    start({0xB0, 0xB4, 0x40});
    waitFor([](const Snapshot& s) { return s.devices.size() == 3 && s.devices[0].up; });
    // Silences this one device while the adapter stays plugged in, so the failure must be laid to
    // the device and not to the connection.
    sim->pmbusDevice(0xB4)->setAnswering(false);
    const SnapshotPtr down = waitFor([](const Snapshot& s) {
        const DeviceState* d = device(s, 0xB4);
        return d && !d->up;
    });
    EXPECT_FALSE(device(*down, 0xB4)->error.empty());
    EXPECT_TRUE(device(*down, 0xB0)->up) << "the others go on";
    EXPECT_TRUE(down->adapter.connected);
    EXPECT_GE(down->counters.devices.at(0xB4).failures.size(), 1u);
    sim->pmbusDevice(0xB4)->setAnswering(true);
    const SnapshotPtr back = waitFor([](const Snapshot& s) {
        const DeviceState* d = device(s, 0xB4);
        return d && d->up;
    });
    // A reading from page 1 shows that the returned device is really read again, not just marked
    // as up.
    EXPECT_NEAR(value(*back, 0xB4, 1, 0x8B).value_or(NAN), 1.8, 0.001);
}

TEST_F(PollerTest, BadPecsAreCountedByReasonAndTheDeviceRecovers) {
    // Set before start(), so the poller's thread already finds PEC switched on at its first poll.
    server.setPecOption(1);
    start({0x40});
    waitFor([](const Snapshot& s) { return !s.devices.empty() && s.devices[0].up; });
    // With PEC on, the telemetry reads one by one and checks every PEC.
    sim->pmbusDevice(0x40)->corruptNextPecs(5);
    // Uses find() because a counter entry may not be there yet; at() would throw inside the
    // predicate instead of letting the wait go on.
    const SnapshotPtr counted = waitFor([](const Snapshot& s) {
        const auto c = s.counters.devices.find(0x40);
        return c != s.counters.devices.end() && c->second.pecErrors > 0;
    });
    const DeviceCounters& c = counted->counters.devices.at(0x40);
    // The failure reason and the PEC counter must move together: each bad PEC shows up once in
    // both.
    EXPECT_EQ(c.failures.at("bad_pec"), c.pecErrors);
    const SnapshotPtr recovered =
        waitFor([](const Snapshot& s) { return !s.devices.empty() && s.devices[0].up; });
    // (The rediscovery may leave out a reading whose PEC was still bad.)
    EXPECT_FALSE(device(*recovered, 0x40)->pages.empty());
}

TEST_F(PollerTest, AnUnpluggedAdapterIsRetriedAndReconnected) {
    start();
    waitFor([](const Snapshot& s) { return s.devices.size() == kBoardDevices; });
    sim->setUnplugged(true);
    const SnapshotPtr lost = waitFor([](const Snapshot& s) { return !s.adapter.connected; });
    EXPECT_FALSE(lost->adapter.message.empty());
    // While disconnected, the snapshot also tells how long until the next attempt, which must be
    // more than zero.
    EXPECT_GT(lost->adapter.retrySeconds, 0);
    sim->setUnplugged(false);
    // The device count alone would not do: devices stay listed as down while the adapter is away.
    // The wait therefore also asks for the connection and for a device that is up.
    const SnapshotPtr back = waitFor([](const Snapshot& s) {
        return s.adapter.connected && s.devices.size() == kBoardDevices && s.devices[0].up;
    });
    EXPECT_EQ(back->counters.reconnects, 1u);
}

TEST_F(PollerTest, AnAdapterMissingAtStartIsWaitedFor) {
    // Unplugged before start(), so the very first attempt to open the adapter fails and there is
    // no earlier connection to fall back on.
    sim->setUnplugged(true);
    start();
    const SnapshotPtr missing = waitFor([](const Snapshot& s) { return !s.adapter.connected; });
    EXPECT_EQ(missing->adapter.message, "no adapter");
    sim->setUnplugged(false);
    waitFor(
        [](const Snapshot& s) { return s.adapter.connected && s.devices.size() == kBoardDevices; });
}

TEST_F(PollerTest, WritesRunBetweenPollsAndPutPageBack) {
    start({0xB0});
    waitFor([](const Snapshot& s) { return !s.devices.empty() && s.devices[0].up; });
    auto regulator = sim->pmbusDevice(0xB0);

    // Asks for 3.25 V on page 1 of the regulator; page 0 is checked afterwards to show that the
    // write reached the selected page only.
    WriteRequest vout{WriteAction::VoutCommand, 0xB0, 1, 3.25, false};
    const WriteOutcome done = write(vout);
    EXPECT_EQ(done.httpStatus, 200) << done.message;
    // LINEAR16 with page 1's exponent -12: 3.25 * 4096.
    EXPECT_EQ(regulator->value(0x21, 1), std::optional<std::uint16_t>(13312));
    // Page 0 still holds its 1.2 V, with exponent -9: 1.2 * 512 = 614.4, stored as 614.
    EXPECT_EQ(regulator->value(0x21, 0), std::optional<std::uint16_t>(std::lround(1.2 * 512)));

    vout.volts = 3.7;  // above page 1's VOUT_MAX of 3.6 V
    const WriteOutcome tooHigh = write(vout);
    // 409 says that the request is well formed but conflicts with the device's own limit; the
    // negative voltage below gets 400, being wrong whatever the device holds.
    EXPECT_EQ(tooHigh.httpStatus, 409);
    EXPECT_NE(tooHigh.message.find("VOUT_MAX"), std::string::npos);
    vout.volts = -1;
    EXPECT_EQ(write(vout).httpStatus, 400);
    EXPECT_EQ(regulator->value(0x21, 1), std::optional<std::uint16_t>(13312))
        << "refusals write nothing";

    // With the last field false, OPERATION on page 0 ends up as 0x00.
    EXPECT_EQ(write({WriteAction::Operation, 0xB0, 0, 0, false}).httpStatus, 200);
    EXPECT_EQ(regulator->value(0x01, 0), std::optional<std::uint16_t>(0x00));
    // CLEAR_FAULTS leaves no value to read back, so its sends are counted. The count before is
    // kept because the command may already have been sent to this page.
    const unsigned cleared = regulator->sendByteCount(0x03, 1);
    EXPECT_EQ(write({WriteAction::ClearFaults, 0xB0, 1, 0, false}).httpStatus, 200);
    EXPECT_EQ(regulator->sendByteCount(0x03, 1), cleared + 1);

    // VOUT_MODE outside linear mode: the set-point is refused, not guessed.
    regulator->setValue(0x20, 0x40, 0);
    // VOUT_MODE 0x40 has 010 in its top three bits, which PMBus defines as direct format. The same
    // 409 as for a limit is expected, since the device's state stands in the way.
    const WriteOutcome direct = write({WriteAction::VoutCommand, 0xB0, 0, 1.0, false});
    EXPECT_EQ(direct.httpStatus, 409) << direct.message;
    // A device that does not answer: the bus failure is reported.
    sim->pmbusDevice(0x40)->setAnswering(false);
    // 0x40 is not among the polled addresses, yet the write is tried on the bus; without a page
    // there is no PAGE to select first.
    EXPECT_EQ(write({WriteAction::Operation, 0x40, std::nullopt, 0, true}).httpStatus, 502);
    poller->stop();
    EXPECT_EQ(regulator->page(), 0);
}

TEST_F(PollerTest, TheWriteQueueIsBoundedAndStopAnswersWhatWaits) {
    sim->setUnplugged(true);  // nothing is carried out while the adapter is away
    start();
    std::vector<std::future<WriteOutcome>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(poller->submit({WriteAction::ClearFaults, 0xB0, 0, 0, false}));
    int refusedAtOnce = 0;
    for (auto& f : futures) {
        // A future that is ready without waiting was refused on submission, since the accepted
        // writes hang on the missing adapter. The order matters: get() runs only for ready
        // futures, so the loop never blocks on a queued one.
        if (f.wait_for(0s) == std::future_status::ready && f.get().httpStatus == 503)
            ++refusedAtOnce;
    }
    // With at least 10 of 20 refused, the queue can have taken no more than 10.
    EXPECT_GE(refusedAtOnce, 10);
    poller->stop();
    // After stop() no thread will pick up a request, so submit() has to answer by itself;
    // otherwise this get() would never return.
    EXPECT_EQ(poller->submit({WriteAction::ClearFaults, 0xB0, 0, 0, false}).get().httpStatus, 503);
}

TEST_F(PollerTest, APollThatThrowsIsCountedReportedOnceAMinuteAndPollingGoesOn) {
    // The poller's thread outlives the test body (it stops in the fixture's
    // teardown), so what its hooks touch is shared with them, not a local.
    struct Seen {
        std::atomic<int> throwsLeft{3};
        std::mutex mutex;
        std::vector<std::string> reported;
    };
    const auto seen = std::make_shared<Seen>();
    // The hooks are set through `adjust`, as they have to be in the settings before the poller is
    // built and its thread runs.
    start({0xB0}, [seen](PollSettings& s) {
        s.afterPoll = [seen] {
            // fetch_sub returns the value before the subtraction: 3, 2 and 1 throw, then 0 and the
            // negative values do not. So exactly three polls fail.
            if (seen->throwsLeft.fetch_sub(1) > 0) throw std::runtime_error("the console is gone");
        };
        s.report = [seen](const std::string& line) {
            // The report is written on the poller's thread and read on the test's, hence the lock
            // on both sides.
            std::lock_guard lock(seen->mutex);
            seen->reported.push_back(line);
        };
    });
    const SnapshotPtr counted =
        waitFor([](const Snapshot& s) { return s.counters.pollFailures == 3; });
    // Three more polls after the third failure show that the thread survived the exceptions.
    const SnapshotPtr later =
        waitFor([&](const Snapshot& s) { return s.sequence >= counted->sequence + 3; });
    EXPECT_EQ(later->counters.pollFailures, 3u) << "only the throwing polls failed";
    EXPECT_TRUE(device(*later, 0xB0)->up);
    std::lock_guard lock(seen->mutex);
    // Three failures within moments of each other give a single line; the counter is what keeps
    // the full number.
    ASSERT_EQ(seen->reported.size(), 1u) << "one report a minute at most";
    EXPECT_NE(seen->reported[0].find("the console is gone"), std::string::npos)
        << seen->reported[0];
}

TEST_F(PollerTest, WhileTheAdapterIsAwayDevicesStayListedDownAndFailuresSayNoAdapter) {
    start({0xB0, 0xB4});
    const SnapshotPtr up =
        waitFor([](const Snapshot& s) { return s.devices.size() == 2 && s.devices[0].up; });
    // Every reason is counted from 0 on, before any failure.
    const auto& fresh = up->counters.devices.at(0xB0).failures;
    for (const char* reason : {"no_adapter", "timeout", "bad_pec", "address_nack", "failed"}) {
        ASSERT_TRUE(fresh.contains(reason)) << reason;
        EXPECT_EQ(fresh.at(reason), 0u) << reason;
    }
    sim->setUnplugged(true);
    // Asking for reconnects to be 0 makes sure that this is the first loss of the adapter, with no
    // return in between.
    const SnapshotPtr away = waitFor([](const Snapshot& s) {
        return !s.adapter.connected && s.counters.reconnects == 0 && s.devices.size() == 2;
    });
    for (const DeviceState& d : away->devices) {
        EXPECT_FALSE(d.up) << int(d.address);
        EXPECT_FALSE(d.error.empty()) << int(d.address);
    }
    std::uint64_t noAdapter = 0, others = 0;
    for (const auto& [address, c] : away->counters.devices) {
        // The conditional picks which of the two totals is added to, so anything other than
        // no_adapter lands in `others`.
        for (const auto& [reason, count] : c.failures)
            (reason == "no_adapter" ? noAdapter : others) += count;
    }
    EXPECT_GE(noAdapter, 1u);
    EXPECT_EQ(others, 0u) << "an unplug is no other reason";
    // Polls go on while the adapter is away: the devices stay listed, as down.
    const SnapshotPtr stillAway =
        waitFor([&](const Snapshot& s) { return s.sequence > away->sequence + 2; });
    // At least three polls later than `away`, so being listed as down is a lasting state and not
    // just the first snapshot after the unplug.
    ASSERT_FALSE(stillAway->adapter.connected);
    ASSERT_EQ(stillAway->devices.size(), 2u);
    EXPECT_FALSE(stillAway->devices[0].up);
}

// Room for 3 and sequences 1 to 5 published: 1 and 2 are pushed out, leaving 3, 4, 5 in that
// order.
TEST(SampleStore, KeepsAFixedWindowOldestFirst) {
    SampleStore store(3);
    for (std::uint64_t n = 1; n <= 5; ++n) {
        auto s = std::make_shared<Snapshot>();
        s->sequence = n;
        store.publish(s);
    }
    const auto history = store.history();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]->sequence, 3u);
    EXPECT_EQ(history[2]->sequence, 5u);
    EXPECT_EQ(store.latest()->sequence, 5u);
    // Nothing is newer than 5, so the wait runs out and gives null; asking for newer than 4 finds
    // snapshot 5 already there.
    EXPECT_EQ(store.waitNewer(5, 1ms), nullptr);
    EXPECT_EQ(store.waitNewer(4, 1ms)->sequence, 5u);
    store.close();
    // Snapshots newer than 0 are still stored, so the null can only come from the store being
    // closed.
    EXPECT_EQ(store.waitNewer(0, 10s), nullptr) << "closed: no waiting";
}
