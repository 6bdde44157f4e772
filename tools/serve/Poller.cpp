#include "Poller.h"

#include <algorithm>
#include <map>

#include "AlertResponse.h"
#include "BusProbe.h"
#include "DeviceIdentity.h"
#include "Errors.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "Telemetry.h"
#include "TelemetryTable.h"
#include "ravlon/BusFaults.h"

namespace Korvane::Ravlon::serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestWriteQueue = 8;
constexpr std::chrono::milliseconds kFirstBackoff{1000};

constexpr std::chrono::minutes kFailureReportEvery{1};

// Why an exchange with the device at `address` failed, by the library's
// shared reason names; the adapter and the address are probed when the
// status alone does not tell.
std::string failureReason(Ravlon& server, Status status, std::uint8_t address) {
    return std::string(pmbus::busFaultInfo(pmbus::diagnoseFailure(server, status, address)).name);
}

std::chrono::milliseconds doubled(std::chrono::milliseconds backoff,
                                  std::chrono::milliseconds cap) {
    return backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, cap);
}

void countFailure(DeviceCounters& counters, const std::string& reason) {
    ++counters.failures[reason];
    if (reason == pmbus::busFaultInfo(pmbus::BusFault::BadPec).name) ++counters.pecErrors;
}

// A device's counters as they start: every failure reason at 0, so that a
// rate over them exists before the first failure.
DeviceCounters freshCounters() {
    DeviceCounters c;
    for (const pmbus::BusFaultInfo& f : pmbus::busFaults()) {
        if (f.fault != pmbus::BusFault::None) c.failures.emplace(std::string(f.name), 0);
    }
    return c;
}

// An alert in words from the status of the device's pages: each page whose
// status is not clear (by its number where there are several such), and the
// worst severity of them. Where one page alone is not clear, the alert is
// that page's.
void describeAlert(const std::vector<PageReadings>& pages, StandingAlert& alert) {
    std::vector<const PageReadings*> raised;
    for (const PageReadings& p : pages) {
        if (p.status.top && p.status.top->value != 0) raised.push_back(&p);
    }
    alert.severity = "warning";
    for (const PageReadings* p : raised) {
        if (!alert.status.empty()) alert.status += "; ";
        if (p->page && raised.size() > 1) alert.status += "page " + std::to_string(*p->page) + ": ";
        alert.status += cli::statusCell(p->status);
        if (alertSeverity(p->status) == "fault") alert.severity = "fault";
    }
    if (raised.size() == 1) alert.page = raised.front()->page;
    if (raised.empty()) alert.status = "status clear";
}

// The status words of a page as a sample read them.
std::array<std::optional<std::uint16_t>, cli::kReadings.size()> statusWords(const cli::Sample& s) {
    std::array<std::optional<std::uint16_t>, cli::kReadings.size()> status{};
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].status()) status[r] = s.raw[r];
    }
    return status;
}

}  // namespace

bool PendingWrite::cancel() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Waiting) return state_ == State::Cancelled;
    state_ = State::Cancelled;
    return true;
}

bool PendingWrite::take() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Waiting) return false;
    state_ = State::Taken;
    return true;
}

void PendingWrite::finish(WriteOutcome outcome) {
    std::function<void(WriteOutcome)> done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
        done_ = nullptr;
    }
    if (done) done(std::move(outcome));
}

// Buckets are cumulative: 0.03 s adds one to the seven with bounds from 0.05 up to 5.0. A value
// above 5.0 shows in count and sum alone.
void DurationHistogram::observe(double seconds) {
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i]) ++buckets[i];
    }
    ++count;
    sum += seconds;
}

// What was last read of a page's limits, and the status it was read under.
struct PageFacts {
    LimitReading limits;
    bool probed = false;  // every limit tried once
    std::array<std::optional<std::uint16_t>, cli::kReadings.size()> status{};
};

// One device: its telemetry while it answers; while it does not, when to
// look for it again.
struct Poller::Device {
    std::uint8_t address = 0;
    std::unique_ptr<cli::Telemetry> telemetry;
    cli::DeviceIdentity identity;
    std::map<std::optional<std::uint8_t>, PageFacts> facts;
    bool factsStale = true;  // a write may have changed the limits
    std::string error;
    std::chrono::milliseconds backoff{0};
    Clock::time_point nextTry{};
};

Poller::Poller(PollSettings settings, AdapterOpener opener, SampleStore& store)
    : settings_(std::move(settings)),
      opener_(std::move(opener)),
      store_(store),
      name_(settings_.adapterName),
      events_(settings_.eventIds) {}

Poller::~Poller() { stop(); }

void Poller::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void Poller::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Whoever still waits for a write learns that it will not happen.
    std::deque<std::shared_ptr<PendingWrite>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (auto& p : left) {
        if (p->take()) p->finish({503, "the server is stopping"});
    }
}

std::shared_ptr<PendingWrite> Poller::submit(const WriteRequest& request,
                                             std::function<void(WriteOutcome)> done) {
    auto pending = std::make_shared<PendingWrite>(request, std::move(done));
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        // Writes given up on leave room for new ones.
        std::erase_if(queue_,
                      [](const std::shared_ptr<PendingWrite>& p) { return p->cancelled(); });
        if (stopping_)
            refusal = "the server is stopping";
        else if (queue_.size() >= kLongestWriteQueue)
            refusal = "too many writes waiting; try again";
        else
            queue_.push_back(pending);
    }
    if (!refusal.empty()) {
        pending->take();
        pending->finish({503, refusal});
        return pending;
    }
    wake_.notify_all();
    return pending;
}

std::future<WriteOutcome> Poller::submit(const WriteRequest& request) {
    auto promise = std::make_shared<std::promise<WriteOutcome>>();
    std::future<WriteOutcome> future = promise->get_future();
    submit(request, [promise](WriteOutcome o) { promise->set_value(std::move(o)); });
    return future;
}

// Clears the devices on this thread, not in the destructor, so the bus operations of putting PAGE
// back happen here too.
void Poller::run() {
    runPolls();
    // Every device's PAGE goes back to where it was found.
    devices_.clear();
}

void Poller::runPolls() {
    while (!stopping()) {
        Clock::time_point due = Clock::now() + settings_.interval;
        guarded([&] { due = pollOnce(); });
        // Writes are carried out as they come; the next poll keeps its time.
        while (pauseUntil(due)) {
            if (connected_) guarded([&] { runWrites(); });
        }
    }
}

Clock::time_point Poller::pollOnce() {
    const Clock::time_point began = Clock::now();
    Snapshot snapshot;
    if (connect(snapshot)) {
        runWrites();
        pollDevices(snapshot);
    } else {
        listDown(snapshot);
    }
    const Clock::time_point due = began + (connected_ ? settings_.interval : backoff_);
    publish(std::move(snapshot), began);
    return due;
}

void Poller::guarded(const std::function<void()>& step) {
    // Whatever one poll throws, the next one comes: the failure is counted
    // and reported, at most once a minute.
    std::string what;
    try {
        step();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an unknown exception";
    }
    ++counters_.pollFailures;
    ++unreported_;
    const Clock::time_point now = Clock::now();
    if (lastReport_ == Clock::time_point{} || now - lastReport_ >= kFailureReportEvery) {
        std::string line = "serve: a poll failed: " + what;
        if (unreported_ > 1)
            line += " (" + std::to_string(unreported_) + " failures since the last report)";
        if (settings_.report) settings_.report(line);
        lastReport_ = now;
        unreported_ = 0;
    }
}

void Poller::listDown(Snapshot& snapshot) const {
    // Devices once found stay listed while the adapter is away, as down.
    for (const std::uint8_t a : known_) {
        DeviceState state;
        state.address = a;
        state.error = adapterMessage_;
        snapshot.devices.push_back(std::move(state));
    }
}

bool Poller::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Poller::connect(Snapshot& snapshot) {
    if (!connected_) {
        std::string error;
        if (!server_) {
            OpenedAdapter opened = opener_();
            server_ = opened.server;
            error = server_ ? std::string() : opened.error;
            adapterDescription_ = opened.description;
        } else {
            server_->Dispose();
            if (server_->OpenPort() != Successful) error = "the adapter did not open";
        }
        connected_ = server_ != nullptr && error.empty();
        if (connected_) {
            if (everConnected_) ++counters_.reconnects;
            if (!everConnected_) keepAdapter();
            everConnected_ = true;
            alertsDue_ = true;
            backoff_ = std::chrono::milliseconds(0);
            adapterMessage_.clear();
            devices_.clear();
        } else {
            backoff_ = doubled(backoff_, settings_.longestBackoff);
            adapterMessage_ = error.empty() ? "the adapter did not open" : error;
        }
    }
    snapshot.adapter.connected = connected_;
    snapshot.adapter.message = adapterMessage_;
    snapshot.adapter.retrySeconds =
        connected_ ? 0 : std::chrono::duration<double>(backoff_).count();
    return connected_;
}

void Poller::pollDevices(Snapshot& snapshot) {
    if (devices_.empty()) {
        // Devices once found stay listed (as down while they do not answer).
        std::vector<std::uint8_t> found = settings_.addresses;
        if (found.empty()) found = cli::answeringAddresses(*server_);
        known_.insert(known_.end(), found.begin(), found.end());
        std::sort(known_.begin(), known_.end());
        known_.erase(std::unique(known_.begin(), known_.end()), known_.end());
        for (const std::uint8_t a : known_) {
            auto device = std::make_unique<Device>();
            device->address = a;
            devices_.push_back(std::move(device));
            counters_.devices.try_emplace(a, freshCounters());
            counters_.alerts.try_emplace(a, 0);
        }
    }
    const std::map<const Device*, std::vector<cli::Sample>> refreshed = refreshTogether();
    bool anyUp = false;
    for (auto& device : devices_) {
        DeviceState state;
        state.address = device->address;
        const auto found = refreshed.find(device.get());
        pollDevice(*device, state, counters_.devices[device->address],
                   found == refreshed.end() ? nullptr : &found->second);
        anyUp |= state.up;
        snapshot.devices.push_back(std::move(state));
    }
    if (anyUp) pollAlerts(snapshot);
    // Nothing answers: the adapter itself may be gone.
    if (!anyUp && !adapterAnswers()) {
        loseAdapter("the adapter stopped answering");
        snapshot.adapter.connected = false;
        snapshot.adapter.message = adapterMessage_;
        snapshot.adapter.retrySeconds = std::chrono::duration<double>(backoff_).count();
    }
}

// The devices found already, refreshed in one bundle: their PAGE writes and
// reads share frames. When that fails, none is taken from it and each is
// refreshed alone, which tells the device that failed.
std::map<const Poller::Device*, std::vector<cli::Sample>> Poller::refreshTogether() {
    std::vector<const Device*> found;
    std::vector<cli::Telemetry*> group;
    for (const auto& device : devices_) {
        if (!device->telemetry) continue;
        found.push_back(device.get());
        group.push_back(device->telemetry.get());
    }
    std::map<const Device*, std::vector<cli::Sample>> refreshed;
    if (group.size() < 2) return refreshed;
    try {
        std::vector<std::vector<cli::Sample>> samples =
            cli::Telemetry::refreshTogether(*server_, group);
        for (std::size_t i = 0; i < found.size(); ++i) refreshed[found[i]] = std::move(samples[i]);
    } catch (const cli::BusError&) {
        refreshed.clear();
    }
    return refreshed;
}

void Poller::pollDevice(Device& device, DeviceState& state, DeviceCounters& counters,
                        const std::vector<cli::Sample>* refreshed) {
    const Clock::time_point now = Clock::now();
    std::vector<cli::Sample> samples;
    if (refreshed != nullptr) {
        ++counters.exchanges;
        samples = *refreshed;
    } else if (!device.telemetry) {
        if (now < device.nextTry) {
            state.error = device.error;
            return;
        }
        ++counters.exchanges;
        device.telemetry = std::make_unique<cli::Telemetry>(
            *server_, std::vector<std::uint8_t>{device.address}, std::nullopt);
        std::vector<std::string> errors;
        samples = device.telemetry->discover(errors);
        if (!samples.empty()) learnFacts(device, samples);
        if (samples.empty()) {
            // Taken before the telemetry goes: putting PAGE back is an operation too.
            const Status last = server_->getLastStatus();
            device.telemetry.reset();
            device.error = errors.empty() ? "no answer" : errors.front();
            device.backoff = doubled(device.backoff, settings_.longestBackoff);
            device.nextTry = now + device.backoff;
            countFailure(counters, failureReason(*server_, last, device.address));
            state.error = device.error;
            return;
        }
    } else {
        ++counters.exchanges;
        try {
            samples = device.telemetry->refresh();
        } catch (const cli::BusError& e) {
            const Status last = server_->getLastStatus();
            device.telemetry.reset();
            device.error = e.what();
            device.backoff = std::chrono::milliseconds(0);
            device.nextTry = now;  // look again at the next poll
            countFailure(counters, failureReason(*server_, last, device.address));
            state.error = device.error;
            return;
        }
    }
    device.error.clear();
    device.backoff = std::chrono::milliseconds(0);
    state.up = true;
    state.identity = device.identity;
    for (const cli::Sample& s : samples) {
        PageReadings page;
        page.page = s.page;
        page.voutMode = s.voutMode;
        page.raw = s.raw;
        for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
            page.value[r] = cli::decoded(s, r);
            page.step[r] = cli::stepOf(s, r);
        }
        page.status = statusOf(s);
        readFacts(device, s, page);
        state.pages.push_back(std::move(page));
    }
    device.factsStale = false;
}

void Poller::learnFacts(Device& device, const std::vector<cli::Sample>& samples) {
    DeviceFactsReading facts = readDeviceFacts(*server_, device.address, samples,
                                               device.telemetry->currentPage(device.address));
    device.identity = std::move(facts.identity);
    device.facts.clear();
    for (const cli::Sample& s : samples) {
        const auto found = facts.limits.find(s.page);
        if (found == facts.limits.end()) continue;  // out of reach: tried again at the next poll
        PageFacts& page = device.facts[s.page];
        page.limits = std::move(found->second);
        page.probed = true;
        page.status = statusWords(s);
    }
    device.factsStale = false;
}

// The limits are read when the device is found, after a write to it, and
// when the page's status changes (a limit crossed, or moved, matters then);
// otherwise the last ones read are shown.
void Poller::readFacts(Device& device, const cli::Sample& sample, PageReadings& page) {
    PageFacts& facts = device.facts[sample.page];
    const auto status = statusWords(sample);
    if (device.factsStale || !facts.probed || status != facts.status) {
        try {
            facts.limits = facts.probed
                               ? rereadLimits(*server_, device.address, sample,
                                              device.telemetry->currentPage(device.address),
                                              facts.limits.answered)
                               : probeLimits(*server_, device.address, sample);
            facts.probed = true;
        } catch (const cli::BusError&) {
            // The page is out of reach for now: the limits read before stay.
        }
        facts.status = status;
    }
    page.limits = facts.limits.values;
}

// A device pulls SMBALERT# when a status bit sets: the Alert Response
// Address is read at the first poll after connecting and in a poll whose
// status shows a bit the poll before did not. Other polls leave it alone, as
// nobody answering it fails its frame.
void Poller::pollAlerts(Snapshot& snapshot) {
    // Cleared before this poll's answers are taken: a status read earlier
    // in the poll than an answer does not take it back.
    for (const DeviceState& d : snapshot.devices) {
        const bool clear =
            d.up && std::all_of(d.pages.begin(), d.pages.end(), [](const PageReadings& p) {
                return !p.status.top || p.status.top->value == 0;
            });
        if (clear) alerts_.erase(d.address);
    }
    const bool rose = statusRose(snapshot);
    if (alertsDue_ || rose) {
        alertsDue_ = false;
        const auto polled = [&](std::uint8_t address) -> const DeviceState* {
            for (const DeviceState& d : snapshot.devices) {
                if (d.address == address && d.up) return &d;
            }
            return nullptr;
        };
        // A device polled just now is told by the status of each of its
        // pages as this poll read them: the ARA names the device, not the page.
        const auto unpolled = [&](std::uint8_t address) { return polled(address) == nullptr; };
        const auto now = std::chrono::system_clock::now();
        for (const cli::Alert& a : cli::readAlerts(*server_, unpolled)) {
            StandingAlert alert{a.address, now, {}, {}, std::nullopt};
            if (const DeviceState* d = polled(a.address)) {
                describeAlert(d->pages, alert);
            } else {
                PageReadings present;  // the page it is on
                present.status = a.status;
                describeAlert({present}, alert);
            }
            ++counters_.alerts[a.address];
            events_.alerted(alert);
            alerts_[a.address] = std::move(alert);
        }
    }
    for (const auto& [address, alert] : alerts_) snapshot.alerts.push_back(alert);
}

bool Poller::statusRose(const Snapshot& snapshot) {
    bool rose = false;
    for (const DeviceState& d : snapshot.devices) {
        for (const PageReadings& p : d.pages) {
            auto& last = lastStatus_[{d.address, p.page}];
            std::map<std::uint8_t, std::uint16_t> now;
            if (p.status.top) now[p.status.top->code] = p.status.top->value;
            for (const cli::StatusReading& r : p.status.details) now[r.code] = r.value;
            for (const auto& [code, value] : now) {
                const auto before = last.find(code);
                rose |= (value & ~(before == last.end() ? 0 : before->second)) != 0;
            }
            last = std::move(now);
        }
    }
    return rose;
}

void Poller::keepAdapter() {
    const std::optional<AdapterInfo> opened = server_->openedAdapter();
    if (!opened) return;
    server_->selectAdapter(AdapterSelector::entry(*opened));
    if (settings_.nameBySerial && !opened->serialNumber.empty()) name_ = opened->serialNumber;
}

bool Poller::adapterAnswers() {
    std::uint32_t version = 0;
    return server_->get_DongleVer(version) == Successful;
}

// Keeps server_ for connect() to reopen. The back-off was zero while connected, so the first wait
// is 1 s.
void Poller::loseAdapter(const std::string& why) {
    connected_ = false;
    adapterMessage_ = why;
    backoff_ = doubled(backoff_, settings_.longestBackoff);
    devices_.clear();
}

void Poller::runWrites() {
    for (;;) {
        std::shared_ptr<PendingWrite> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // A write its client gave up on is dropped, never carried out late.
        if (!next->take()) continue;
        const WriteOutcome outcome = performWrite(*server_, next->request());
        events_.wrote(next->request(), outcome);
        for (auto& device : devices_) {
            if (device->address == next->request().address) device->factsStale = true;
        }
        next->finish(outcome);
    }
}

void Poller::publish(Snapshot snapshot, Clock::time_point began) {
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ++counters_.polls;
    counters_.pollDuration.observe(seconds);
    snapshot.sequence = ++sequence_;
    snapshot.time = std::chrono::system_clock::now();
    snapshot.pollSeconds = seconds;
    snapshot.adapter.name = name_;
    snapshot.adapter.description = adapterDescription_;
    snapshot.counters = counters_;
    snapshot.writes = settings_.writes;
    events_.observe(snapshot);
    store_.publish(std::make_shared<const Snapshot>(std::move(snapshot)));
    if (settings_.afterPoll) settings_.afterPoll();
}

bool Poller::pauseUntil(Clock::time_point due) {
    std::unique_lock lock(mutex_);
    // Queued writes do not wake a disconnected loop; they wait for the adapter, and waking for
    // them would spin until due.
    wake_.wait_until(lock, due, [&] { return stopping_ || (connected_ && !queue_.empty()); });
    // At the due time this is false even with a write queued; the next poll, if connected, starts
    // by carrying it out.
    return !stopping_ && Clock::now() < due;
}

}  // namespace Korvane::Ravlon::serve
