// One poll of the bus as the server shows it: the adapter, every device with
// its pages, readings and status flags. A snapshot never changes once made;
// the poller publishes a new one per poll and readers share it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceFacts.h"
#include "DeviceIdentity.h"
#include "StatusFlags.h"
#include "Telemetry.h"

namespace Korvane::Ravlon::serve {

struct PageReadings {
    std::optional<std::uint8_t> page;  // none for a device without PAGE
    std::optional<std::uint8_t> voutMode;
    // The raw word and its value in base units (none: not read or not
    // decodable), indexed like cli::kReadings.
    std::array<std::optional<std::uint16_t>, cli::kReadings.size()> raw{};
    std::array<std::optional<double>, cli::kReadings.size()> value{};
    std::array<double, cli::kReadings.size()> step{};  // how finely each word carries its value
    cli::StatusReport status;
    std::vector<LimitValue> limits;  // as last read from the device
    // Every warn or fault flag set, by name, with the time it was first seen set.
    std::map<std::string, std::chrono::system_clock::time_point, std::less<>> since;
};

struct DeviceState {
    std::uint8_t address = 0;
    bool up = false;
    std::string error;  // why the device is down, or empty
    std::vector<PageReadings> pages;
    cli::DeviceIdentity identity{};  // as read when the device was found
};

struct AdapterState {
    // The metrics' adapter label: the adapter's serial number, the name of a
    // simulated adapter, or what --adapter said while neither is known.
    std::string name;
    std::string description;  // "simulated HID adapter", ...
    bool connected = false;
    std::string message;      // why not connected, or empty
    double retrySeconds = 0;  // when not connected: the wait before the next try
};

// The server's own counters, cumulative since start.
struct DeviceCounters {
    std::uint64_t exchanges = 0;  // telemetry exchanges: one per device per poll
    std::map<std::string, std::uint64_t, std::less<>> failures;  // by reason
    std::uint64_t pecErrors = 0;
};

struct DurationHistogram {
    static constexpr std::array<double, 10> kBounds{0.005, 0.01, 0.025, 0.05, 0.1,
                                                    0.25,  0.5,  1.0,   2.5,  5.0};
    std::array<std::uint64_t, kBounds.size()> buckets{};  // observations <= bound, per bound
    std::uint64_t count = 0;
    double sum = 0;

    void observe(double seconds);
};

struct Counters {
    std::uint64_t polls = 0;
    std::map<std::uint8_t, std::uint64_t> alerts;  // answers at the Alert Response Address
    std::uint64_t reconnects = 0;
    std::uint64_t pollFailures = 0;  // polls (or writes between them) that threw
    std::map<std::uint8_t, DeviceCounters> devices;
    DurationHistogram pollDuration;
};

// Something that happened on a device page (or to the whole device when
// `page` is none and the device has pages): a flag raised or cleared, a
// write, the device going down or coming back.
struct Event {
    std::uint64_t id = 0;  // 1, 2, 3, ... in the order they happened
    std::chrono::system_clock::time_point time{};
    std::uint8_t address = 0;
    std::optional<std::uint8_t> page;
    std::string kind;      // "raised", "cleared", "write", "down", "up"
    std::string severity;  // "fault", "warning" or "info"
    std::string text;
    std::string adapter;  // the adapter's name, as its snapshot's
};

// A device that answered the Alert Response Address: it pulled SMBALERT#.
// Listed from its answer until a poll reads its status clear.
struct StandingAlert {
    std::uint8_t address = 0;
    std::chrono::system_clock::time_point time{};  // of its last answer
    std::string status;                // "WARN IOUT_OC_WARNING", "page 0: ...; page 2: ...", ...
    std::string severity;              // "fault" or "warning"
    std::optional<std::uint8_t> page;  // the one page whose status is not clear, if one alone
};

struct Snapshot {
    std::uint64_t sequence = 0;  // 1, 2, 3, ... per poll
    std::chrono::system_clock::time_point time{};
    double pollSeconds = 0;  // how long the poll took
    AdapterState adapter;
    std::vector<DeviceState> devices;
    Counters counters;
    bool writes = false;                // whether the server accepts writes
    std::vector<Event> events;          // what happened since the snapshot before
    std::vector<StandingAlert> alerts;  // by rising address
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

}  // namespace Korvane::Ravlon::serve
