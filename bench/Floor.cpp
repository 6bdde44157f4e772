#include "Floor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::size_t kFrameSize = 64;
constexpr std::size_t kPairs = 10;
constexpr std::uint8_t kSuccess = 0x01;
constexpr std::uint8_t kBusy = 0x02;

// A page-plus word read with its packet error code: the longest register
// read, 10 pairs (control, data).
constexpr std::array<std::uint8_t, 2 * kPairs> kPairBytes = {
    8, 0xB0, 0, 0x06, 0, 0x02, 0, 0x00, 0, 0x8B, 8, 0xB1, 9, 0, 9, 0, 9, 0, 17, 0};

}  // namespace

FloorTransaction::FloorTransaction() {
    // An answer that reports success; its sequence bits are set per run.
    answer_[1] = kSuccess;
}

bool FloorTransaction::run() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto stamp = static_cast<std::uint8_t>(sequence_ << 5);
    sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & 7);

    std::array<std::uint8_t, kFrameSize> frame{};
    frame[0] = static_cast<std::uint8_t>(kPairs | stamp);
    std::memcpy(frame.data() + 1, kPairBytes.data(), kPairBytes.size());
    std::memcpy(report_.data() + 1, frame.data(), kFrameSize);
    benchmark::DoNotOptimize(report_);

    // The adapter answers with the sequence it was sent.
    answer_[1] = static_cast<std::uint8_t>(stamp | kSuccess);
    benchmark::ClobberMemory();
    std::memcpy(frame.data(), answer_.data() + 1, kFrameSize);
    benchmark::DoNotOptimize(frame);
    const std::uint8_t header = frame[0];
    return ((header ^ stamp) & 0xE0) == 0 && (header & kBusy) == 0 && (header & kSuccess) != 0;
}

double calibrateFloor() {
    constexpr int kRuns = 200000;
    FloorTransaction floor;
    int succeeded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) succeeded += floor.run() ? 1 : 0;
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(succeeded);
    return std::chrono::duration<double, std::nano>(stop - start).count() / kRuns;
}

}  // namespace Korvane::Ravlon::bench
