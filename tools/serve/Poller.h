// The thread that owns the bus: it polls telemetry and status of every
// device at a fixed interval, publishes a snapshot per poll, carries out the
// writes that HTTP clients ask for between polls, and reconnects a lost
// adapter with back-off. Nothing else touches the adapter, so PAGE writes of
// a poll and of a write never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventTracker.h"
#include "SampleStore.h"
#include "Telemetry.h"
#include "Writes.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::serve {

// What opening the adapter gave: the server object and what it is, or no
// server and why.
struct OpenedAdapter {
    Ravlon* server = nullptr;
    std::string description;  // "simulated HID adapter", ...
    std::string error;
};

// Opens the adapter; called again after a failure. Once it has returned a
// server, a lost adapter is reopened on that same server, and only the
// adapter it opened first (by serial number, by path when it has none) is
// taken then: a replug never brings another adapter in its place.
using AdapterOpener = std::function<OpenedAdapter()>;

// A write waiting for the poller thread. Whoever asked for it may give up
// on it (cancel) until the poller takes it; a write given up on is never
// carried out, however late the bus comes back.
class PendingWrite {
public:
    PendingWrite(WriteRequest request, std::function<void(WriteOutcome)> done)
        : request_(request), done_(std::move(done)) {}

    const WriteRequest& request() const { return request_; }
    // True when the write had not begun: it never will.
    bool cancel();
    // The poller thread: true when the write is still wanted; from then on
    // it cannot be cancelled and finish() follows.
    bool take();
    bool cancelled() {
        std::lock_guard lock(mutex_);
        return state_ == State::Cancelled;
    }
    // Hands the outcome to whoever asked (once).
    void finish(WriteOutcome outcome);

private:
    enum class State : std::uint8_t { Waiting, Taken, Cancelled };
    WriteRequest request_;
    std::function<void(WriteOutcome)> done_;
    std::mutex mutex_;
    State state_ = State::Waiting;
};

struct PollSettings {
    std::chrono::milliseconds interval{1000};
    std::vector<std::uint8_t> addresses;  // empty: every address that answers
    std::string adapterName = "sim";      // the metrics' adapter label
    // The adapter label becomes the serial number of the adapter once it
    // has opened one (when --adapter named it by kind or path).
    bool nameBySerial = false;
    // Shared by the pollers of every adapter served (their own when none).
    EventIds eventIds;
    bool writes = false;
    // Runs on the poller thread after every poll (the tool passes on the
    // library's console lines there).
    std::function<void()> afterPoll;
    std::chrono::milliseconds longestBackoff{30000};
    // Where a failed poll is reported (a line, at most once a minute).
    std::function<void(const std::string&)> report;
};

class Poller {
public:
    Poller(PollSettings settings, AdapterOpener opener, SampleStore& store);
    ~Poller();  // stops the thread
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    void start();
    void stop();

    // Queues a write for the poller thread; `done` gets its outcome (at once,
    // on this thread, with a 503 when too many wait already or the poller
    // is stopping).
    std::shared_ptr<PendingWrite> submit(const WriteRequest& request,
                                         std::function<void(WriteOutcome)> done);
    // The same, the outcome in a future.
    std::future<WriteOutcome> submit(const WriteRequest& request);

private:
    struct Device;

    void run();
    void runPolls();
    // One poll and its publication; when the next is due.
    std::chrono::steady_clock::time_point pollOnce();
    // Runs a step of the poller thread; an exception it throws is counted
    // and reported, and the thread goes on.
    void guarded(const std::function<void()>& step);
    void listDown(Snapshot& snapshot) const;
    bool connect(Snapshot& snapshot);
    void pollDevices(Snapshot& snapshot);
    std::map<const Device*, std::vector<cli::Sample>> refreshTogether();
    // `refreshed`: the device's samples of refreshTogether, when it had them.
    void pollDevice(Device& device, DeviceState& state, DeviceCounters& counters,
                    const std::vector<cli::Sample>* refreshed);
    // The identity and the limits of a device just found.
    void learnFacts(Device& device, const std::vector<cli::Sample>& samples);
    void readFacts(Device& device, const cli::Sample& sample, PageReadings& page);
    // Reads the Alert Response Address when a device may have pulled
    // SMBALERT#, and lists the alerts that stand.
    void pollAlerts(Snapshot& snapshot);
    // Whether a page's status shows a bit the poll before did not.
    bool statusRose(const Snapshot& snapshot);
    void runWrites();
    bool adapterAnswers();
    // After the first open: later opens look for this adapter alone.
    void keepAdapter();
    void loseAdapter(const std::string& why);
    void publish(Snapshot snapshot, std::chrono::steady_clock::time_point began);
    bool stopping();
    // Waits until `due`; woken early by stop() and by a queued write. True
    // when woken early for a write.
    bool pauseUntil(std::chrono::steady_clock::time_point due);

    PollSettings settings_;
    AdapterOpener opener_;
    SampleStore& store_;
    Ravlon* server_ = nullptr;
    std::string name_;  // the adapter label
    bool connected_ = false;
    bool everConnected_ = false;
    std::string adapterMessage_;
    std::string adapterDescription_;
    std::chrono::milliseconds backoff_{0};
    std::vector<std::uint8_t> known_;  // every address found so far
    std::vector<std::unique_ptr<Device>> devices_;
    Counters counters_;
    std::uint64_t sequence_ = 0;
    EventTracker events_;
    bool alertsDue_ = true;  // the first poll after connecting reads the ARA
    std::map<std::pair<std::uint8_t, std::optional<std::uint8_t>>,
             std::map<std::uint8_t, std::uint16_t>>
        lastStatus_;                                // by device page: register -> value
    std::map<std::uint8_t, StandingAlert> alerts_;  // by address
    std::chrono::steady_clock::time_point lastReport_{};
    std::uint64_t unreported_ = 0;

    std::mutex mutex_;  // guards stopping_ and queue_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::shared_ptr<PendingWrite>> queue_;
    std::thread thread_;
};

}  // namespace Korvane::Ravlon::serve
