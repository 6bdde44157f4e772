// A bundled refresh plans its frames one after the other, each as full as
// the transactions that may go next allow: on the default board the fewest
// its pairs fit, elsewhere at most one more; every value still in its own
// place (as a refresh one transaction at a time reads it), and each device
// left on the page the telemetry knows it to be on.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <memory>
#include <string>
#include <vector>

#include "Telemetry.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace {

using namespace Korvane::Ravlon;

constexpr unsigned kPairsPerFrame = 31;

// `devices` devices of `pages` pages, each page with one to five steady
// readings (which ones depends on the device and page), so that the
// transactions of a refresh come in every size and every device has a
// chain of its own.
std::string board(int devices, int pages) {
    static const char* const kReads[] = {"linear16 0x8B 1.25 ro", "linear11 0x8C 2.0 ro",
                                         "linear11 0x8D 40.0 ro", "linear11 0x96 18.0 ro",
                                         "linear11 0x89 1.5 ro"};
    std::string text;
    for (int d = 0; d < devices; ++d) {
        text += "device 0x" + std::to_string(20 + 2 * d) + " pages " + std::to_string(pages) +
                "\n  word 0x79 0x0000 ro\n  send 0x03\n  linear11 0x88 12.0 ro\n";
        for (int p = 0; p < pages; ++p) {
            text += "  page " + std::to_string(p) + "\n  vout_mode -9\n";
            for (int r = 0; r <= (d + 2 * p) % 5; ++r) text += std::string("  ") + kReads[r] + "\n";
        }
    }
    return text;
}

struct Rig {
    explicit Rig(const SimulatedBoard& board)
        : sim(std::make_shared<SimulatedAdapter>(board)), server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->setExchangeObserver([this](const ExchangeRecord& r) {
            ++frames;
            pairs += r.request[0] & 0x1F;
        });
        for (const DeviceDefinition& device : board.devices) addresses.push_back(device.address);
    }
    ~Rig() { sim->setExchangeObserver(nullptr); }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    std::vector<std::uint8_t> addresses;
    unsigned frames = 0, pairs = 0;
};

TEST(RefreshPlanning, EveryRefreshTakesAtMostOneFrameMoreThanItsPairsFitWithItsValuesInPlace) {
    struct Case {
        int devices, pages;
    };
    for (const Case c : {Case{1, 3}, Case{3, 2}, Case{4, 4}, Case{8, 4}, Case{6, 8}}) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices of " << c.pages << " pages");
        const auto parsed = parseSimulatedBoard(board(c.devices, c.pages), nullptr);
        ASSERT_TRUE(parsed);
        Rig bundled(*parsed), alone(*parsed);
        cli::Telemetry planned(bundled.server, bundled.addresses, std::nullopt);
        cli::Telemetry each(alone.server, alone.addresses, std::nullopt);
        each.setBundled(false);
        std::vector<std::string> errors;
        ASSERT_EQ(planned.discover(errors).size(), static_cast<std::size_t>(c.devices * c.pages));
        ASSERT_EQ(each.discover(errors).size(), static_cast<std::size_t>(c.devices * c.pages));
        for (int refresh = 0; refresh < 2; ++refresh) {
            bundled.frames = bundled.pairs = 0;
            const std::vector<cli::Sample> got = planned.refresh();
            // Frame by frame is not always the fewest of all: a long chain
            // of PAGE writes and reads can leave its last frame half empty.
            EXPECT_LE(bundled.frames, (bundled.pairs + kPairsPerFrame - 1) / kPairsPerFrame + 1)
                << "refresh " << refresh;
            const std::vector<cli::Sample> want = each.refresh();
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].address, want[i].address);
                EXPECT_EQ(got[i].page, want[i].page);
                EXPECT_EQ(got[i].voutMode, want[i].voutMode);
                EXPECT_EQ(got[i].raw, want[i].raw) << "address " << int(got[i].address) << " page "
                                                   << int(got[i].page.value_or(0));
            }
            for (const std::uint8_t a : bundled.addresses)
                EXPECT_EQ(planned.currentPage(a),
                          std::optional<std::uint8_t>(bundled.sim->pmbusDevice(a)->page()));
        }
    }
}

TEST(RefreshPlanning, TheDefaultBoardRefreshesInTheFewestFramesItsPairsFit) {
    Rig rig(defaultSimulatedBoard());
    cli::Telemetry telemetry(rig.server, rig.addresses, std::nullopt);
    std::vector<std::string> errors;
    ASSERT_EQ(telemetry.discover(errors).size(), 9u);
    rig.frames = rig.pairs = 0;
    ASSERT_EQ(telemetry.refresh().size(), 9u);
    EXPECT_EQ(rig.frames, (rig.pairs + kPairsPerFrame - 1) / kPairsPerFrame);
    EXPECT_EQ(rig.frames, 10u);
}

}  // namespace

#endif
