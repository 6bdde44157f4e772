// The window and the event log as files a person keeps: the readings as CSV
// (one row per poll, device page and reading), the events as text lines,
// both stamped in ISO 8601 UTC, and the events as JSON for the page.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "Snapshot.h"

namespace Korvane::Ravlon::serve {

// Milliseconds since 1970 (what the page's Date takes).
double unixMillis(std::chrono::system_clock::time_point time);

// "2027-01-02T10:56:05.123Z".
std::string isoTime(std::chrono::system_clock::time_point time);

// "time,adapter,address,page,command,value,unit", then one row per reading
// of every snapshot, oldest first; the page is empty for a device without
// PAGE.
std::string historyCsv(const std::vector<SnapshotPtr>& history);

// One line per event, oldest first:
// "2027-01-02T10:56:05.123Z sim 0x58 page 0 raised fault VOUT_OV_FAULT".
std::string eventsText(const std::vector<Event>& events);

// {"events": [...]}, each as writeEvent writes it.
std::string eventsJson(const std::vector<Event>& events);
void writeEvent(cli::JsonWriter& json, const Event& event);

}  // namespace Korvane::Ravlon::serve
