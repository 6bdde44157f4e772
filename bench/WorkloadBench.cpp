// Exchanges per workload: a telemetry sweep of 16 devices x 6 word registers,
// read one frame per register, and in bundle mode, six reads per frame. An
// operation is one register read; the counters add the frames of one sweep
// and the USB time they imply at 1 ms per exchange, which is what a user
// waits for.
#include <array>

#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr int kDevices = 16;
constexpr std::array<std::uint16_t, 6> kTelemetry = {
    0x88,  // READ_VIN
    0x8B,  // READ_VOUT
    0x8C,  // READ_IOUT
    0x8D,  // READ_TEMPERATURE_1
    0x96,  // READ_POUT
    0x79,  // STATUS_WORD
};
constexpr int kReads = kDevices * static_cast<int>(kTelemetry.size());
constexpr double kMillisecondsPerExchange = 1.0;

std::uint16_t device(int d) { return static_cast<std::uint16_t>(0x80 + 2 * d); }

using Slots = std::array<std::uint32_t, kReads>;

// One sweep, one frame per register; true when every read succeeded.
bool sweepUnbatched(Ravlon& server, Slots& slots) {
    bool ok = true;
    std::size_t i = 0;
    for (int d = 0; d < kDevices; ++d) {
        for (std::uint16_t reg : kTelemetry) {
            ok &= server.get_Data(ReadWriteWord, reg, device(d), slots[i++]) == Successful;
        }
    }
    return ok;
}

// One sweep in bundle mode; true when every read was queued and delivered.
bool sweepBundled(Ravlon& server, Slots& slots) {
    slots.fill(0);
    std::int32_t next = 0;
    bool ok = !server.setBundle(true);
    for (int d = 0; d < kDevices; ++d) {
        for (std::uint16_t reg : kTelemetry) {
            ok &= server.get_DataBundle(ReadWriteWord, reg, device(d), slots, next) != Failed;
        }
    }
    Status sent = Failed;
    server.setBundle(false, slots, next, sent);
    return ok && sent == Successful && next == kReads;
}

void addSweep(const char* name, bool (*sweep)(Ravlon&, Slots&)) {
    add(
        name,
        [sweep](benchmark::State& state, const Scope& scope) {
            InstantServer s;
            Slots slots{};
            if (!sweep(s.server, slots)) {
                fail(state, "the sweep failed");
                return;
            }
            bool ok = true;
            measure(state, scope.with(*s.adapter), [&] {
                ok &= sweep(s.server, slots);
                benchmark::DoNotOptimize(slots);
            });
            if (!ok) {
                fail(state, "the sweep failed");
                return;
            }
            const double frames = state.counters["exchanges_per_op"] * kReads;
            state.counters["exchanges_per_sweep"] = frames;
            state.counters["usb_ms_per_sweep"] = frames * kMillisecondsPerExchange;
        },
        kReads);
}

}  // namespace

void registerWorkloadBenchmarks() {
    addSweep("workload/telemetry_16x6/unbatched", sweepUnbatched);
    addSweep("workload/telemetry_16x6/bundle", sweepBundled);
}

}  // namespace Korvane::Ravlon::bench
