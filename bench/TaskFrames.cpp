// Frames per user task on the simulated default board: what a user waits for
// on a real adapter, where every frame is an exchange of at least 1 ms. Each
// row gives the frames the task exchanged, the time they take at 1 ms a frame
// and the fewest frames its transactions could travel in: a frame that failed
// (a probe or read the device refused) stands alone, the rest packed full
// (31 pairs a frame). Printed as tab-separated rows for bench/frames; nothing
// is asserted.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BusProbe.h"
#include "DiscoveryCache.h"
#include "Telemetry.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

#ifdef RAVLON_BENCH_SERVE
#include "Poller.h"
#include "SampleStore.h"
#endif

namespace {

using namespace Korvane::Ravlon;

constexpr std::size_t kPairsPerFrame = 31;
const std::vector<std::uint8_t> kBoardAddresses{0xB0, 0xB4, 0xB8, 0x40};

// The frames of a stretch of work and the fewest they could have been.
struct Count {
    std::uint64_t frames = 0;
    std::uint64_t failed = 0;
    std::uint64_t pairs = 0;  // of the frames that succeeded
    std::uint64_t minimum() const { return failed + (pairs + kPairsPerFrame - 1) / kPairsPerFrame; }
};

struct Board {
    Board() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        (void)server.OpenPort();  // the simulated adapter is always there
        sim->setExchangeObserver([this](const ExchangeRecord& r) {
            std::lock_guard lock(mutex);
            ++count.frames;
            if ((r.answer[0] & 0x01) == 0)
                ++count.failed;
            else
                count.pairs += r.request[0] & 0x1F;
        });
    }
    ~Board() { sim->setExchangeObserver(nullptr); }
    Count take() {
        std::lock_guard lock(mutex);
        const Count c = count;
        count = {};
        return c;
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    std::mutex mutex;
    Count count;
};

void row(const std::string& task, const Count& c, const std::string& goal) {
    std::printf("%s\t%llu\t%.0f\t%llu\t%s\n", task.c_str(),
                static_cast<unsigned long long>(c.frames), static_cast<double>(c.frames) * 1.0,
                static_cast<unsigned long long>(c.minimum()), goal.c_str());
}

// One run of `ravlon telemetry` (addresses given, or found as detect finds
// them, or as the cache's recent scan found them), with the discovery cache
// in `file`.
Count telemetryRun(const std::filesystem::path& file, bool scan, bool useCache = true) {
    Board b;
    cli::DiscoveryCache cache(file);
    bool fromCache = false;
    std::vector<std::uint8_t> addresses =
        scan ? cli::knownAddresses(b.server, useCache ? &cache : nullptr, "sim", !useCache,
                                   fromCache)
             : kBoardAddresses;
    cli::Telemetry telemetry(b.server, addresses, std::nullopt);
    if (useCache) telemetry.useCache(cache, "sim", true);
    std::vector<std::string> errors;
    (void)telemetry.discover(errors);
    (void)telemetry.restorePages(errors);
    return b.take();
}

#ifdef RAVLON_BENCH_SERVE
// The first polls of `ravlon serve` on `addresses` (empty: every address
// that answers).
std::vector<Count> servePolls(std::size_t polls, const std::vector<std::uint8_t>& addresses) {
    Board b;
    std::vector<Count> counts;
    std::mutex m;
    std::condition_variable done;
    serve::PollSettings settings;
    settings.interval = std::chrono::milliseconds(5);
    settings.addresses = addresses;
    settings.afterPoll = [&] {
        std::lock_guard lock(m);
        if (counts.size() < polls) counts.push_back(b.take());
        done.notify_all();
    };
    serve::SampleStore store(4);
    serve::Poller poller(
        settings,
        [&] {
            return serve::OpenedAdapter{&b.server, "simulated HID adapter", ""};
        },
        store);
    poller.start();
    {
        std::unique_lock lock(m);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return counts.size() >= polls; });
    }
    poller.stop();
    return counts;
}
#endif

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("ravlon_task_frames_" + std::to_string(std::rand()) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Count scan;
    {
        Board b;
        (void)cli::answeringAddresses(b.server);
        scan = b.take();
        row("detect (117 addresses)", scan, "117");
    }
    row("telemetry, first run, addresses given", telemetryRun(dir / "given", false), "100");
    row("telemetry, repeat run, addresses given", telemetryRun(dir / "given", false), "20");
    row("telemetry, first run, bus scanned", telemetryRun(dir / "scanned", true), "100");
    row("telemetry, repeat run, bus scanned", telemetryRun(dir / "scanned", true), "20");
    row("telemetry --rediscover, addresses given", telemetryRun(dir / "none", false, false), "");
    {
        Board b;
        cli::Telemetry telemetry(b.server, kBoardAddresses, std::nullopt);
        std::vector<std::string> errors;
        (void)telemetry.discover(errors);
        (void)b.take();
        (void)telemetry.refresh();
        const Count c = b.take();
        row("telemetry --watch, each refresh", c, std::to_string(c.minimum()));
    }
#ifdef RAVLON_BENCH_SERVE
    // The scan is one probe per address (detect's frames, the floor of a
    // full scan); the goal is for the rest.
    const std::vector<Count> given = servePolls(3, kBoardAddresses);
    const std::vector<Count> scanned = servePolls(1, {});
    if (given.size() == 3 && scanned.size() == 1) {
        row("serve, first poll, addresses given", given[0], "100");
        const std::uint64_t rest = scanned[0].frames - scan.frames;
        row("serve, first poll, bus scanned (" + std::to_string(scan.frames) + " scan + " +
                std::to_string(rest) + ")",
            scanned[0], std::to_string(scan.frames + 100));
        row("serve, later poll", given[2], std::to_string(given[2].minimum()));
    }
#endif
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return 0;
}
