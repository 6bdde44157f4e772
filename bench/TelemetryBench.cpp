// The tool's telemetry on the simulated default board, per reading: a refresh
// in bundle mode (the PAGE writes and every page's readings packed into
// frames of 31 pairs) against the same refresh one transaction per frame.
// Over a real adapter each frame is an exchange of about a millisecond, so
// the frames decide what a user waits for: usb_readings_per_s gives the
// readings a second at 1 ms per frame, host_readings_per_s what the host
// manages on the simulator.
#include <memory>

#include "Benchmarks.h"
#include "Measure.h"
#include "Telemetry.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr double kSecondsPerExchange = 1e-3;

struct Rig {
    Rig() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        (void)server.OpenPort();  // the simulated adapter is always there
        telemetry = std::make_unique<cli::Telemetry>(
            server, std::vector<std::uint8_t>{0xB0, 0xB4, 0x40}, std::nullopt);
        std::vector<std::string> errors;
        readings = 0;
        for (const cli::Sample& s : telemetry->discover(errors)) {
            for (const auto& r : s.raw) readings += r ? 1 : 0;
        }
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    std::unique_ptr<cli::Telemetry> telemetry;
    std::int64_t readings = 0;
};

void addRefresh(const char* name, bool bundled, std::int64_t readings) {
    add(
        name,
        [bundled, readings](benchmark::State& state, const Scope& scope) {
            Rig rig;
            rig.telemetry->setBundled(bundled);
            const std::uint64_t frames0 = rig.sim->framesExecuted();
            bool ok = true;
            const double ns = measure(state, scope, [&] {
                try {
                    benchmark::DoNotOptimize(rig.telemetry->refresh());
                } catch (const std::exception&) {
                    ok = false;
                }
            });
            if (!ok || rig.readings != readings) {
                fail(state, "a refresh failed");
                return;
            }
            const double frames = static_cast<double>(rig.sim->framesExecuted() - frames0) /
                                  static_cast<double>(state.iterations());
            state.counters["frames_per_refresh"] = frames;
            state.counters["readings_per_refresh"] = static_cast<double>(readings);
            state.counters["usb_readings_per_s"] =
                static_cast<double>(readings) / (frames * kSecondsPerExchange);
            state.counters["host_readings_per_s"] = ns > 0 ? 1e9 / ns : 0;
        },
        readings);
}

}  // namespace

void registerTelemetryBenchmarks() {
    const std::int64_t readings = Rig().readings;
    addRefresh("tool/telemetry_default_board/unbatched", false, readings);
    addRefresh("tool/telemetry_default_board/bundled", true, readings);
}

}  // namespace Korvane::Ravlon::bench
