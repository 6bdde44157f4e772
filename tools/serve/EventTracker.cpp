/*
 * Compares a polled snapshot with the device and flag states remembered from earlier ones, and
 * queues an event for a difference. Writes and alerts join the same queue in the order they are
 * reported, so the next observe() hands them over ahead of what that poll itself finds. observe()
 * then leaves the queue empty for the next round.
 */
#include "EventTracker.h"

namespace Korvane::Ravlon::serve {

std::map<std::string, std::string, std::less<>> raisedFlags(const cli::StatusReport& status) {
    // The first severity found for a name stays, since emplace does not replace an entry.
    std::map<std::string, std::string, std::less<>> raised;
    for (const RegisterValue& r : registersOf(status)) {
        for (const pmbus::StatusFlag& f : r.layout->flags) {
            const bool serious =
                f.severity == pmbus::Severity::Fault || f.severity == pmbus::Severity::Warning;
            if (serious && (r.value & f.mask))
                raised.emplace(std::string(f.name), pmbus::severityName(f.severity));
        }
    }
    return raised;
}

// ids_ is non-null after this, which add() relies on when it dereferences it.
EventTracker::EventTracker(EventIds ids)
    : ids_(ids ? std::move(ids) : std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void EventTracker::add(Event event) {
    // Replaces the 0 that callers pass as id; a fresh counter gives 1 first.
    event.id = ++*ids_;
    pending_.push_back(std::move(event));
}

void EventTracker::wrote(const WriteRequest& request, const WriteOutcome& outcome) {
    const bool done = outcome.httpStatus == 200;
    add({0,
         std::chrono::system_clock::now(),
         request.address,
         request.page,
         "write",
         done ? "info" : "warning",
         done ? outcome.message : "write not made: " + outcome.message,
         {}});
}

void EventTracker::alerted(const StandingAlert& alert) {
    add({0,
         alert.time,
         alert.address,
         alert.page,
         "alert",
         alert.severity,
         "SMBALERT#: " + alert.status,
         {}});
}

void EventTracker::observe(Snapshot& snapshot) {
    for (DeviceState& d : snapshot.devices) {
        const auto known = up_.find(d.address);
        // A device first seen down is reported too, with its error. While it stays down, a changed
        // error text makes no further event.
        if (known == up_.end() || known->second != d.up) {
            const std::string text = !d.up                ? d.error
                                     : known == up_.end() ? "device found"
                                                          : "device answers again";
            add({0,
                 snapshot.time,
                 d.address,
                 std::nullopt,
                 d.up ? "up" : "down",
                 d.up ? "info" : "fault",
                 text,
                 {}});
            up_[d.address] = d.up;
        }
        // A device that does not answer keeps its flags as they were last seen.
        for (PageReadings& p : d.pages) observePage(snapshot, d.address, p);
    }
    snapshot.events = std::move(pending_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    pending_.clear();
    for (Event& e : snapshot.events) e.adapter = snapshot.adapter.name;
}

void EventTracker::observePage(const Snapshot& snapshot, std::uint8_t address, PageReadings& page) {
    // A page seen for the first time starts with no known flags, so flags already set then are
    // reported as raised.
    auto& known = flags_[{address, page.page}];
    const auto raised = raisedFlags(page.status);
    for (auto it = known.begin(); it != known.end();) {
        if (raised.count(it->first)) {
            ++it;
            continue;
        }
        // Queued before the erase, which destroys the name that it->first refers to.
        add({0, snapshot.time, address, page.page, "cleared", "info", it->first, {}});
        it = known.erase(it);
    }
    for (const auto& [name, severity] : raised) {
        // A flag that stays set keeps its first time. Set in polls 1 and 2, gone in 3 and back in
        // 4, it is raised at 1, cleared at 3 and raised at 4 with a new time.
        if (known.count(name)) continue;
        known.emplace(name, FlagState{severity, snapshot.time});
        add({0, snapshot.time, address, page.page, "raised", severity, name, {}});
    }
    for (const auto& [name, state] : known) page.since.emplace(name, state.since);
}

}  // namespace Korvane::Ravlon::serve
