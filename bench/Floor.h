// The floor: the least work any guarded transaction must do on the host.
//
// Take a lock, fill a 10-pair frame, copy its 64 bytes out into a report and
// 64 answer bytes back, and test the answer header. Every other benchmark
// reports its cost as a ratio to this one, measured in the same run.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace Korvane::Ravlon::bench {

class FloorTransaction {
public:
    FloorTransaction();

    // One transaction; true when the answer reports success for its sequence.
    bool run() noexcept;

private:
    std::mutex mutex_;
    std::array<std::uint8_t, 66> report_{};  // the request on its way out
    std::array<std::uint8_t, 66> answer_{};  // the adapter's answer report
    std::uint8_t sequence_ = 0;
};

// Measures the floor with a fixed number of transactions, for runs in which
// the floor benchmark did not run first. Returns ns per transaction.
double calibrateFloor();

}  // namespace Korvane::Ravlon::bench
