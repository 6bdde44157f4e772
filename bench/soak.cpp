// Soak: bundled telemetry on the simulated board for a long time (an hour by
// default) with faults injected at random, then the figures. Not part of CI.
//
//   ravlon_soak [seconds] [seed]
//
// Each cycle batches the telemetry reads of the three devices and ends the
// batch with one flush. Before some flushes one fault is injected that makes
// exactly that flush fail (a lost frame, a report written short, an answer
// read short, a device that stops answering for the cycle). At the end the
// program prints the cycles, the faults injected, the failures seen and the
// resident memory after warm-up and at the end, and fails unless every fault
// caused one failure, nothing else failed, every guarded operation came
// back (no stuck lock) and the memory stayed flat.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;

namespace {

struct Telemetry {
    std::uint8_t device;
    std::uint16_t command;
};

constexpr std::array<Telemetry, 12> kTelemetry{{
    {0xB0, 0x88},
    {0xB0, 0x8B},
    {0xB0, 0x8C},
    {0xB0, 0x8D},
    {0xB0, 0x96},
    {0xB4, 0x88},
    {0xB4, 0x8B},
    {0xB4, 0x8C},
    {0xB4, 0x8D},
    {0xB4, 0x96},
    {0x40, 0x88},
    {0x40, 0x89},
}};

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
    std::mt19937 random(seed);

    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    if (server.OpenPort() != Successful) {
        std::puts("soak: the simulated adapter does not open");
        return 1;
    }

    std::array<std::uint32_t, kTelemetry.size()> values{};
    std::uint64_t cycles = 0;
    std::uint64_t faults = 0;
    std::uint64_t failures = 0;
    std::uint64_t lostSlots = 0;
    std::uint64_t stuck = 0;
    long warmKiB = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);

    while (std::chrono::steady_clock::now() < deadline) {
        std::int32_t next = 0;
        server.setBundle(true);
        for (const Telemetry& t : kTelemetry) {
            (void)server.get_DataBundle(ReadWriteWord, t.command, t.device, values, next);
        }
        std::shared_ptr<PmbusDevice> silenced;
        if (random() % 10 == 0) {
            ++faults;
            switch (random() % 4) {
                case 0: sim->dropNextAnswers(1); break;
                case 1: sim->shortenNextWrites(1); break;
                case 2: sim->shortenNextReads(1); break;
                default:
                    // A NACK ends the frame: the batch fails at that device (0x40 is
                    // read in the last frame of every cycle).
                    silenced = sim->pmbusDevice(0x40);
                    silenced->setAnswering(false);
                    break;
            }
        }
        Status last = Successful;
        server.setBundle(false, values, next, last);
        if (silenced) silenced->setAnswering(true);
        if (last != Successful) ++failures;
        if (next != static_cast<std::int32_t>(kTelemetry.size())) ++lostSlots;

        // A guarded operation must come back: the lock was released.
        if (cycles % 1000 == 0) {
            auto probe = std::async(std::launch::async, [&] { return server.get_Status(); });
            if (probe.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ++stuck;
                std::puts("soak: a guarded operation did not return: stuck lock");
                std::fflush(stdout);
                std::_Exit(2);
            }
        }
        ++cycles;
        if (cycles == 10000) warmKiB = residentKiB();
    }
    const long endKiB = residentKiB();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("soak: %.0f s, %llu cycles (%.0f per second), %zu reads per cycle\n", took,
                static_cast<unsigned long long>(cycles), cycles / took, kTelemetry.size());
    std::printf(
        "soak: faults injected %llu, failed flushes %llu, cycles with lost slots %llu, stuck "
        "%llu\n",
        static_cast<unsigned long long>(faults), static_cast<unsigned long long>(failures),
        static_cast<unsigned long long>(lostSlots), static_cast<unsigned long long>(stuck));
    std::printf("soak: resident memory %ld KiB after warm-up, %ld KiB at the end\n", warmKiB,
                endKiB);

    bool ok = failures == faults && lostSlots == 0 && stuck == 0;
    // Flat: at most 1 MiB above the warm figure (allocator noise).
    if (warmKiB > 0 && endKiB > warmKiB + 1024) ok = false;
    std::puts(ok ? "soak: ok" : "soak: FAILED");
    return ok ? 0 : 1;
}
