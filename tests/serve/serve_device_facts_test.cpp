// The identity and limits serve reads of a device it finds: asked by QUERY
// and read in bundles where the device answers QUERY, probed where it does
// not, the same facts either way; nothing refused on the way, and PAGE left
// where discovery left it (its later refreshes count on that).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFacts.h"
#include "Telemetry.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;

namespace {

// `text` with a register of its own at 0x1A on every device: a part
// without QUERY.
std::string withoutQuery(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string out;
    for (std::string line; std::getline(in, line);) {
        out += line + "\n";
        if (line.rfind("device ", 0) == 0) out += "  byte 0x1A 0x00 ro\n";
    }
    return out;
}

// A board on a server, its frames counted (and those that failed).
struct Rig {
    explicit Rig(const std::string& text)
        : sim(std::make_shared<SimulatedAdapter>(*parseSimulatedBoard(text, nullptr))),
          server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->setExchangeObserver([this](const ExchangeRecord& r) {
            ++frames;
            if ((r.answer[0] & 0x01) == 0) ++failed;
        });
    }
    ~Rig() { sim->setExchangeObserver(nullptr); }

    // Discovery of one device as serve runs it, then its facts; the frames
    // of the facts alone in `frames` and `failed`.
    DeviceFactsReading facts(std::uint8_t address) {
        telemetry = std::make_unique<cli::Telemetry>(server, std::vector<std::uint8_t>{address},
                                                     std::nullopt);
        std::vector<std::string> errors;
        samples = telemetry->discover(errors);
        EXPECT_FALSE(samples.empty());
        frames = failed = 0;
        clears = sim->pmbusDevice(address)->sendByteCount(0x03);
        return readDeviceFacts(server, address, samples, telemetry->currentPage(address));
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    std::unique_ptr<cli::Telemetry> telemetry;
    std::vector<cli::Sample> samples;
    unsigned frames = 0, failed = 0;
    unsigned clears = 0;  // CLEAR_FAULTS sent before the facts were read
};

// Limits by page as "PAGE: NAME=value ..." lines, to compare and to print.
std::string described(const DeviceFactsReading& facts) {
    std::ostringstream out;
    out.precision(4);
    for (const auto& [page, limits] : facts.limits) {
        out << (page ? std::to_string(*page) : "-") << ":";
        for (const LimitValue& l : limits.values)
            out << " " << pmbus::commandByCode(l.definition->command)->name << "=" << l.value;
        out << "\n";
    }
    return out.str();
}

TEST(DeviceFacts, QueriedAsProbedOnEveryDeviceOfTheDefaultBoardAndNothingRefused) {
    const std::string text(defaultSimulatedBoardText());
    for (const std::uint8_t address : {0x40, 0xB0, 0xB4, 0xB8}) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << int(address));
        Rig queried(text);
        Rig probed(withoutQuery(text));
        const DeviceFactsReading q = queried.facts(address);
        const DeviceFactsReading p = probed.facts(address);
        EXPECT_EQ(described(q), described(p));
        EXPECT_EQ(q.limits.size(), queried.samples.size());
        EXPECT_EQ(q.identity.mfrId, p.identity.mfrId);
        EXPECT_EQ(q.identity.model, p.identity.model);
        EXPECT_EQ(q.identity.revision, p.identity.revision);
        EXPECT_EQ(q.identity.serial, p.identity.serial);
        EXPECT_EQ(q.identity.pages.size(), queried.samples.size());
        // By QUERY nothing is refused, so nothing is flagged or cleared; the
        // probe is refused and cleans up after itself.
        EXPECT_EQ(queried.failed, 0u);
        EXPECT_GT(probed.failed, 0u);
        for (Rig* rig : {&queried, &probed}) {
            auto device = rig->sim->pmbusDevice(address);
            EXPECT_EQ(device->value(0x7E).value_or(0), 0u) << "STATUS_CML";
            EXPECT_EQ(device->value(0x78).value_or(0), 0u) << "STATUS_BYTE";
            // PAGE is where the telemetry knows it to be.
            if (const auto page = rig->telemetry->currentPage(address)) {
                EXPECT_EQ(device->page(), *page);
            }
        }
        EXPECT_EQ(queried.sim->pmbusDevice(address)->sendByteCount(0x03), queried.clears);
    }
    // What the cards show.
    Rig lab(text);
    const DeviceFactsReading facts = lab.facts(0xB8);
    EXPECT_EQ(facts.identity.model,
              "KV-4L48 quad-rail laboratory regulator with digital telemetry");
    EXPECT_EQ(facts.identity.serial, "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL");
    EXPECT_NE(described(facts).find("0: VOUT_OV_FAULT_LIMIT=52.8 "), std::string::npos)
        << described(facts);
    EXPECT_NE(described(facts).find("1: VOUT_OV_FAULT_LIMIT=13.8 "), std::string::npos)
        << described(facts);
}

TEST(DeviceFacts, APageShowsTheLimitsOfTheReadingsItHasOnly) {
    // Page 1 holds VOUT limits but reads no READ_VOUT: there is no plot to
    // draw them on. The input limits hold on both pages.
    const std::string text =
        "device 0xB0 pages 2 name reg\n  word 0x79 0x0000 ro\n  byte 0x7E 0x00 ro\n  send 0x03\n"
        "  linear11 0x88 12.0 ro\n  linear11 0x55 15.0\n"
        "  page 0\n  vout_mode -9\n  linear16 0x8B 1.2 ro\n  linear16 0x40 1.5\n"
        "  page 1\n  vout_mode -9\n  linear11 0x8C 2.0 ro\n  linear16 0x40 1.5\n"
        "  linear11 0x46 9.0\n";
    for (const std::string& board : {text, withoutQuery(text)}) {
        Rig rig(board);
        EXPECT_EQ(described(rig.facts(0xB0)),
                  "0: VOUT_OV_FAULT_LIMIT=1.5 VIN_OV_FAULT_LIMIT=15\n"
                  "1: IOUT_OC_FAULT_LIMIT=9 VIN_OV_FAULT_LIMIT=15\n");
    }
}

TEST(DeviceFacts, AReReadIsOneBundleWithItsPageWritesAndSeesTheNewValue) {
    Rig rig{std::string(defaultSimulatedBoardText())};
    const DeviceFactsReading facts = rig.facts(0xB0);
    const std::optional<std::uint8_t> current = rig.telemetry->currentPage(0xB0);
    // The other page than the one the device is on: a PAGE write there and back.
    const cli::Sample& other = rig.samples[current == 0 ? 1 : 0];
    rig.sim->pmbusDevice(0xB0)->setLinear11(0x46, 33.0);
    rig.frames = rig.failed = 0;
    const LimitReading again =
        rereadLimits(rig.server, 0xB0, other, current, facts.limits.at(other.page).answered);
    EXPECT_EQ(rig.frames, 1u);
    EXPECT_EQ(rig.failed, 0u);
    EXPECT_EQ(again.answered, (std::vector<std::uint8_t>{0x46, 0x4F}));
    ASSERT_EQ(again.values.size(), 2u);
    EXPECT_EQ(again.values[0].value, 33.0);
    EXPECT_EQ(again.values[1].value, 125.0);
    EXPECT_EQ(rig.sim->pmbusDevice(0xB0)->page(), current.value_or(0));
}

}  // namespace
