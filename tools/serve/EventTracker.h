// Turns the difference between one poll and the next into events: warn and
// fault flags raised and cleared, devices going down and coming back, and
// records the writes made in between. It also stamps every flag that is set
// with the time it was first seen set, so the page can say "since when".
// Used on the poller thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Snapshot.h"
#include "Writes.h"

namespace Korvane::Ravlon::serve {

// Where event ids come from: one counter shared by the trackers of every
// adapter served, so that an id names one event of the whole server.
using EventIds = std::shared_ptr<std::atomic<std::uint64_t>>;

class EventTracker {
public:
    // Numbers its events from `ids` (its own counter when none).
    explicit EventTracker(EventIds ids = nullptr);

    // Fills `snapshot.events` with what changed since the last snapshot (and
    // the writes recorded since), each carrying the snapshot's adapter, and
    // every page's `since`. The snapshot's time must be set.
    void observe(Snapshot& snapshot);
    // A write carried out (or refused) now.
    void wrote(const WriteRequest& request, const WriteOutcome& outcome);
    // A device answered the Alert Response Address: an event of the alert's
    // page, or of the whole device.
    void alerted(const StandingAlert& alert);

private:
    struct FlagState {
        std::string severity;
        std::chrono::system_clock::time_point since;
    };
    using PageKey = std::pair<std::uint8_t, std::optional<std::uint8_t>>;

    void observePage(const Snapshot& snapshot, std::uint8_t address, PageReadings& page);
    void add(Event event);

    EventIds ids_;
    std::map<std::uint8_t, bool> up_;
    std::map<PageKey, std::map<std::string, FlagState, std::less<>>> flags_;
    std::vector<Event> pending_;
};

// The warn and fault flags set on a page, by name (a flag of a detail
// register and STATUS_WORD's bit of the same name count once), with the
// severity's name.
std::map<std::string, std::string, std::less<>> raisedFlags(const cli::StatusReport& status);

}  // namespace Korvane::Ravlon::serve
