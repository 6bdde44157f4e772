// Listing adapters and choosing one: the selector's text form and matching,
// the lists the simulated layers give, and a server object that opens the
// selected adapter, finds it again by serial number after an unplug and never
// takes another one instead.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/FakeUsbIo.h"
#include "support/SimulatedRack.h"

namespace Korvane::Ravlon {
namespace {

using testing::SimulatedRack;

constexpr std::uint32_t kRegulator = 0xB0;
constexpr std::uint32_t kPmbusRevision = 0x98;

AdapterInfo entry(AdapterKind kind, std::string path, std::string serial) {
    AdapterInfo info;
    info.kind = kind;
    info.path = std::move(path);
    info.serialNumber = std::move(serial);
    return info;
}

TEST(AdapterSelector, ReadsItsTextForm) {
    struct Case {
        const char* text;
        std::optional<AdapterSelector> expected;
    };
    const Case cases[] = {
        {"auto", AdapterSelector::first()},
        {"hid:A1B2", AdapterSelector::bySerial("A1B2", AdapterKind::Hid)},
        {"legacy:0007", AdapterSelector::bySerial("0007", AdapterKind::Legacy)},
        {"hid:/dev/hidraw1", AdapterSelector::byPath("hid:/dev/hidraw1")},
        {"/dev/hidraw3", AdapterSelector::byPath("/dev/hidraw3")},
        {"usb:001:004", AdapterSelector::byPath("usb:001:004")},
        {"", std::nullopt},
        {"hid:", std::nullopt},
        {"legacy:", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdapterSelector::parse(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(AdapterSelector::parse("hid:A1B2")->describe(), "hid:A1B2");
    EXPECT_EQ(AdapterSelector::bySerial("A1B2").describe(), "serial A1B2");
    EXPECT_EQ(AdapterSelector::first().describe(), "auto");
}

TEST(AdapterSelector, MatchesByKindSerialAndPath) {
    const AdapterInfo hid = entry(AdapterKind::Hid, "hid:/dev/hidraw0", "S1");
    const AdapterInfo legacy = entry(AdapterKind::Legacy, "usb:001:004", "S1");
    const AdapterInfo anonymous = entry(AdapterKind::Hid, "hid:/dev/hidraw1", "");
    struct Case {
        AdapterSelector selector;
        bool hid, legacy, anonymous;
    };
    const Case cases[] = {
        {AdapterSelector::first(), true, true, true},
        {AdapterSelector::bySerial("S1"), true, true, false},
        {AdapterSelector::bySerial("S1", AdapterKind::Legacy), false, true, false},
        {AdapterSelector::bySerial("S2"), false, false, false},
        // An empty serial number names no adapter, not every one without one.
        {AdapterSelector::bySerial(""), false, false, false},
        {AdapterSelector::byPath("hid:/dev/hidraw1"), false, false, true},
        {AdapterSelector::entry(legacy), false, true, false},
        {AdapterSelector::entry(anonymous), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector.describe());
        EXPECT_EQ(c.selector.matches(hid), c.hid);
        EXPECT_EQ(c.selector.matches(legacy), c.legacy);
        EXPECT_EQ(c.selector.matches(anonymous), c.anonymous);
    }
}

TEST(ListAdapters, TheSimulatedAdapterListsThePresentKindsWithItsIdentity) {
    auto sim = std::make_shared<SimulatedAdapter>(AdapterPresence::Both);
    sim->setIdentity("bench-a", "SIM-A");
    const std::vector<AdapterInfo> both = listAdapters(*sim);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].kind, AdapterKind::Hid);
    EXPECT_EQ(both[0].path, "sim-hid");
    EXPECT_EQ(both[1].kind, AdapterKind::Legacy);
    EXPECT_EQ(both[1].path, "sim-legacy");
    for (const AdapterInfo& info : both) {
        EXPECT_EQ(info.serialNumber, "SIM-A");
        EXPECT_EQ(info.product, "bench-a");
        EXPECT_FALSE(info.sharedAcrossProcesses);
    }
    sim->setUnplugged(true);
    EXPECT_TRUE(listAdapters(*sim).empty());
}

TEST(ListAdapters, ALayerThatOnlyFindsAdaptersListsThemByPath) {
    auto fake = std::make_shared<testing::FakeUsbIo>();
    fake->legacyPresent = true;
    const std::vector<AdapterInfo> found = listAdapters(*fake);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], entry(AdapterKind::Hid, "hid-adapter", ""));
    EXPECT_EQ(found[1], entry(AdapterKind::Legacy, "legacy-adapter", ""));
}

// A layer that implements only UsbIo lists nothing, and a selection on it
// opens nothing, while the first adapter is still found.
class BareUsbIo final : public UsbIo {
public:
    explicit BareUsbIo(std::shared_ptr<SimulatedAdapter> sim) : sim_(std::move(sim)) {}
    bool OpenUsbDeviceHID(char* path) override { return sim_->OpenUsbDeviceHID(path); }
    bool OpenUsbDevice(char* path) override { return sim_->OpenUsbDevice(path); }
    std::int32_t OpenUsbFile(const char* path, const char* pipe) override {
        return sim_->OpenUsbFile(path, pipe);
    }
    void GetReportBufLen(std::intptr_t h, std::uint32_t* in, std::uint32_t* out) override {
        sim_->GetReportBufLen(h, in, out);
    }
    std::int32_t WriteUsbFile(std::intptr_t h, const std::uint8_t* b, std::uint32_t n,
                              std::uint32_t* w, std::intptr_t o) override {
        return sim_->WriteUsbFile(h, b, n, w, o);
    }
    std::int32_t ReadUsbFile(std::intptr_t h, std::uint8_t* b, std::uint32_t n, std::uint32_t* r,
                             std::intptr_t o) override {
        return sim_->ReadUsbFile(h, b, n, r, o);
    }
    void CloseUsbDevice(std::intptr_t h) override { sim_->CloseUsbDevice(h); }

private:
    std::shared_ptr<SimulatedAdapter> sim_;
};

TEST(ListAdapters, ALayerWithoutACatalogListsNothingAndOpensNoSelection) {
    auto sim = std::make_shared<SimulatedAdapter>();
    sim->setIdentity("only", "S1");
    auto bare = std::make_shared<BareUsbIo>(sim);
    EXPECT_TRUE(listAdapters(*bare).empty());

    Ravlon server(bare);
    ASSERT_EQ(server.OpenPort(), Successful);
    ASSERT_TRUE(server.openedAdapter().has_value());
    EXPECT_EQ(server.openedAdapter()->path, "sim-hid");
    EXPECT_EQ(server.openedAdapter()->serialNumber, "");

    server.selectAdapter(AdapterSelector::bySerial("S1"));
    EXPECT_EQ(server.OpenPort(), NoUSB);
}

class TwoAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        rack = std::make_shared<SimulatedRack>();
        first = rack->add("a", "SER-A");
        second = rack->add("b", "SER-B");
        for (const auto& sim : {first, second}) sim->enableTranscript();
    }

    // Reads PMBUS_REVISION and tells which adapter's bus saw it.
    void readOn(Ravlon& server, const std::shared_ptr<SimulatedAdapter>& expected) {
        first->clearTranscript();
        second->clearTranscript();
        std::uint32_t value = 0;
        ASSERT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Successful);
        EXPECT_EQ(value, 0x33u);
        const auto& other = expected == first ? second : first;
        EXPECT_NE(expected->transcript(), "");
        EXPECT_EQ(other->transcript(), "");
    }

    std::shared_ptr<SimulatedRack> rack;
    std::shared_ptr<SimulatedAdapter> first;
    std::shared_ptr<SimulatedAdapter> second;
};

TEST_F(TwoAdapters, TheListShowsBothWithTheirSerialNumbers) {
    const std::vector<AdapterInfo> found = listAdapters(*rack);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "a/sim-hid");
    EXPECT_EQ(found[0].serialNumber, "SER-A");
    EXPECT_EQ(found[1].path, "b/sim-hid");
    EXPECT_EQ(found[1].serialNumber, "SER-B");
}

TEST_F(TwoAdapters, EachSelectorOpensItsAdapter) {
    const std::vector<AdapterInfo> found = listAdapters(*rack);
    struct Case {
        AdapterSelector selector;
        bool second;
    };
    const Case cases[] = {
        {AdapterSelector::first(), false},
        {AdapterSelector::bySerial("SER-B"), true},
        {AdapterSelector::bySerial("SER-A", AdapterKind::Hid), false},
        {AdapterSelector::byPath("b/sim-hid"), true},
        {AdapterSelector::entry(found[1]), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector.describe());
        Ravlon server(rack);
        server.selectAdapter(c.selector);
        EXPECT_EQ(server.selectedAdapter(), c.selector);
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_TRUE(server.openedAdapter().has_value());
        EXPECT_EQ(server.openedAdapter()->serialNumber, c.second ? "SER-B" : "SER-A");
        readOn(server, c.second ? second : first);
    }
}

TEST_F(TwoAdapters, ASelectionThatMatchesNothingOpensNothing) {
    for (const AdapterSelector& selector : {AdapterSelector::bySerial("SER-C"),
                                            AdapterSelector::bySerial("SER-A", AdapterKind::Legacy),
                                            AdapterSelector::byPath("c/sim-hid")}) {
        Ravlon server(rack);
        server.selectAdapter(selector);
        EXPECT_EQ(server.OpenPort(), NoUSB) << selector.describe();
        EXPECT_FALSE(server.openedAdapter().has_value());
    }
}

TEST_F(TwoAdapters, AReopenAfterAnUnplugFindsTheSameSerialAndNeverTheOther) {
    Ravlon server(rack);
    server.selectAdapter(AdapterSelector::bySerial("SER-B"));
    ASSERT_EQ(server.OpenPort(), Successful);
    readOn(server, second);

    second->setUnplugged(true);
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Failed);
    server.Reset();  // as after a failure: the next operation opens again
    EXPECT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Failed);
    EXPECT_EQ(server.getLastStatus(), NoUSB);
    EXPECT_EQ(first->framesExecuted(), 0u);

    second->setUnplugged(false);
    readOn(server, second);
    EXPECT_EQ(first->framesExecuted(), 0u);
}

TEST_F(TwoAdapters, TheFirstAdapterFoundIsPinnedByItsSerialNumber) {
    Ravlon server(rack);  // no selection: the first adapter
    ASSERT_EQ(server.OpenPort(), Successful);
    readOn(server, first);

    first->setUnplugged(true);
    server.Reset();
    std::uint32_t value = 0;
    EXPECT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Failed);
    EXPECT_EQ(second->framesExecuted(), 0u);

    first->setUnplugged(false);
    readOn(server, first);

    // An explicit open chooses afresh: with the first one gone, the other.
    first->setUnplugged(true);
    ASSERT_EQ(server.OpenPort(), Successful);
    readOn(server, second);
}

TEST_F(TwoAdapters, ALegacyAdapterIsOpenedWhenSelectedWithoutTheOldDongleSwitch) {
    auto legacy = rack->add("c", "SER-C", AdapterPresence::Legacy);
    Ravlon server(rack);
    server.selectAdapter(AdapterSelector::bySerial("SER-C"));
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_FALSE(server.getHID());
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value), Successful);
    EXPECT_EQ(value, 0x33u);
    EXPECT_GT(legacy->framesExecuted(), 0u);
    EXPECT_EQ(first->framesExecuted() + second->framesExecuted(), 0u);
}

}  // namespace
}  // namespace Korvane::Ravlon
