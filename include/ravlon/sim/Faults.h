// How a simulated reading changes while it is read: noise, drift and a fault
// that appears after a number of reads or at a time. Everything is
// deterministic: the noise comes from a generator seeded per device (see
// PmbusDevice::setNoiseSeed), and the time is the device's clock (see
// PmbusDevice::setClock).
//
// The adapter's own faults (busy and stale answers, lost frames, short
// writes and reads, an unplugged adapter) are set on SimulatedAdapter; a
// device's PEC and answering faults on PmbusDevice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Korvane::Ravlon {

// A reading that jumps to another value: from the read after `afterReads`
// reads of it, or from `at` on the device's clock, whichever is set (both:
// whichever comes first).
struct ReadingFault {
    double value = 0;
    std::optional<unsigned> afterReads{};
    std::optional<std::chrono::milliseconds> at{};
};

// A reading's value at its n-th read (n = 1, 2, ...):
//   (fault active ? fault value : base + n * drift) + noise sample,
// where each read draws a fresh noise sample, uniform in [-noise, +noise].
// The value is encoded in the register's format (LINEAR11, or the page's VOUT
// format) and saturates at the format's limits.
struct ReadingModel {
    double base = 0;
    double noise = 0;
    double drift = 0;  // per read
    std::optional<ReadingFault> fault{};

    bool varies() const { return noise != 0 || drift != 0 || fault.has_value(); }
};

}  // namespace Korvane::Ravlon
