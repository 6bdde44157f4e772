// What the server sends: the Prometheus text exposition of a snapshot and
// the JSON documents of the API and the event stream.
#pragma once

#include <string>
#include <vector>

#include "Snapshot.h"

namespace Korvane::Ravlon::serve {

// The text exposition format (version 0.0.4) of the latest snapshot of
// every adapter: one gauge per reading in base units, status flags, device
// and adapter up gauges, and the server's own counters and poll duration
// histogram, every sample labelled with its adapter.
std::string prometheusText(const std::vector<SnapshotPtr>& snapshots);
std::string prometheusText(const Snapshot& snapshot);

// The latest snapshot of every adapter: the adapters with their last poll,
// then every device (carrying its adapter) with pages, readings and status
// flags, and the events of those polls. "sequence" grows with every poll
// of any adapter.
std::string sampleJson(const std::vector<SnapshotPtr>& snapshots);
std::string sampleJson(const Snapshot& snapshot);

// The window: one entry per poll of an adapter (oldest first) with its
// adapter, time and the value of every series, keyed
// "<adapter>/<address>/<page>/<command>" ("sim/0x58/1/READ_VOUT": the
// address as the tool shows it, the page "-" for a device without PAGE).
std::string historyJson(const std::vector<SnapshotPtr>& history, std::size_t capacity,
                        double intervalSeconds);

}  // namespace Korvane::Ravlon::serve
