// What the server sends: the Prometheus text exposition of a snapshot and
// the JSON documents of the API and the event stream.
#pragma once

#include <string>
#include <vector>

#include "Snapshot.h"

namespace Korvane::Ravlon::serve {

// The text exposition format (version 0.0.4) of the latest snapshot: one
// gauge per reading in base units, status flags, device and adapter up
// gauges, and the server's own counters and poll duration histogram.
std::string prometheusText(const Snapshot& snapshot);

// The whole snapshot: adapter, devices, pages with readings and status flags.
std::string sampleJson(const Snapshot& snapshot);

// The window: one entry per poll with its time and the value of every
// series, keyed "<address>/<page>/<command>" ("0x58/1/READ_VOUT": the address
// as the tool shows it, the page "-" for a device without PAGE).
std::string historyJson(const std::vector<SnapshotPtr>& history, std::size_t capacity,
                        double intervalSeconds);

}  // namespace Korvane::Ravlon::serve
