// Status values by name, and the detailed status a guarded operation keeps
// behind its collapsed Successful / Failed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

TEST(StatusNames, EachEnumeratorByNameAndOtherValuesMarked) {
    struct Case {
        Status status;
        const char* name;
        const char* printed;
    };
    const Case cases[] = {
        {Successful, "Successful", "Successful"},
        {Timeout, "Timeout", "Timeout"},
        {Failed, "Failed", "Failed"},
        {NoUSB, "NoUSB", "NoUSB"},
        {NoChip, "NoChip", "NoChip"},
        {Bundle, "Bundle", "Bundle"},
        {BadPEC, "BadPEC", "BadPEC"},
        {Busy, "Busy", "Busy"},
        {static_cast<Status>(8), "Unknown", "Status(8)"},
        {static_cast<Status>(-1), "Unknown", "Status(-1)"},
        {static_cast<Status>(0x7FFFFFFF), "Unknown", "Status(2147483647)"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(statusName(c.status), c.name);
        std::ostringstream out;
        out << c.status;
        EXPECT_EQ(out.str(), c.printed);
        // Test failure messages name the value too.
        EXPECT_EQ(::testing::PrintToString(c.status), c.printed);
    }
}

constexpr std::uint8_t kRegulator = 0xB0;
constexpr std::uint8_t kAbsent = 0xB2;

struct LastStatus : ::testing::Test {
    std::shared_ptr<SimulatedAdapter> sim =
        std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server{sim};
    std::ostringstream console;

    void SetUp() override {
        setConsoleStream(&console);
        ASSERT_EQ(server.OpenPort(), Successful);
    }
    void TearDown() override { setConsoleStream(nullptr); }
};

// Each fault gives the guarded operation's collapsed result and, behind it,
// the builder's or the open's own status.
TEST_F(LastStatus, KeepsWhatTheCollapsedResultHides) {
    struct Case {
        const char* what;
        std::function<void(LastStatus&)> arrange;
        std::function<Status(Ravlon&)> operation;
        Status result;
        Status last;
    };
    const auto readWord = [](std::uint8_t address) {
        return [address](Ravlon& server) {
            std::uint32_t v = 0;
            return server.get_Data(ReadWriteWord, 0x8B, address, v);
        };
    };
    const auto readVout = [](Ravlon& server) {
        double val = 0;
        std::uint32_t raw = 0;
        return server.get_Linear(0x8B, kRegulator, val, raw, ReadWriteWord);
    };
    const Case cases[] = {
        {"a read that works", [](LastStatus&) {}, readWord(kRegulator), Successful, Successful},
        {"a bad PEC", [](LastStatus& t) { t.sim->pmbusDevice(kRegulator)->corruptNextPecs(1); },
         [](Ravlon& server) {
             std::uint32_t v = 0;
             return server.get_Data(ReadWriteByteWithPEC, 0x98, kRegulator, v);
         },
         Failed, BadPEC},
        {"an adapter that stays busy", [](LastStatus& t) { t.sim->setBusyAnswers(200); },
         readWord(kRegulator), Failed, Timeout},
        {"a VOUT_MODE read that stays busy", [](LastStatus& t) { t.sim->setBusyAnswers(200); },
         readVout, Failed, Timeout},
        {"no device at the address", [](LastStatus&) {}, readWord(kAbsent), Failed, Failed},
        {"a failed open on demand",
         [](LastStatus& t) {
             t.sim->setUnplugged(true);
             t.server.Reset();
         },
         readWord(kRegulator), Failed, NoUSB},
        {"a write joining the batch", [](LastStatus& t) { t.server.setBundle(true); },
         [](Ravlon& server) {
             return server.put_Data(ReadWriteByte, 0x01, kRegulator, 0x80, false, 0);
         },
         Successful, Bundle},
    };
    for (const Case& c : cases) {
        sim->clearFaults();
        sim->setUnplugged(false);
        server.setBundle(false);
        ASSERT_EQ(server.OpenPort(), Successful) << c.what;
        c.arrange(*this);
        EXPECT_EQ(c.operation(server), c.result) << c.what;
        EXPECT_EQ(server.getLastStatus(), c.last) << c.what;
    }
    EXPECT_EQ(console.str(), "Bad PEC value received via Read Byte\n");
}

TEST_F(LastStatus, StartsSuccessfulAndIsLeftAloneByTheBuildersCalledDirectly) {
    Ravlon fresh(sim);
    EXPECT_EQ(fresh.getLastStatus(), Successful);

    std::uint32_t v = 0;
    EXPECT_EQ(server.get_Data(ReadWriteWord, 0x8B, kAbsent, v), Failed);
    ASSERT_EQ(server.buildReadHID(ReadWriteWord, 0x8B, kRegulator, v, 0), Successful);
    EXPECT_EQ(server.getLastStatus(), Failed);
}

}  // namespace
}  // namespace Korvane::Ravlon
