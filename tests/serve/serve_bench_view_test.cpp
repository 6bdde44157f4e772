// What the dashboard shows beside the readings: the device's identity and
// limits read from the simulated board, the events between polls, the window
// and the log as files, and the margin writes with their read-back.
#include <gtest/gtest.h>

#include <cmath>

#include "DeviceFacts.h"
#include "DeviceIdentity.h"
#include "EventTracker.h"
#include "Exports.h"
#include "PageSelection.h"
#include "Poller.h"
#include "Views.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh default board with its port open and no poller running. Tests change or
// inspect the device through sim and do their reads and writes through server, so both sides of a
// transfer can be compared.
class OnTheBoard : public testing::Test {
protected:
    OnTheBoard() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        // EXPECT rather than ASSERT, because a constructor cannot use the fatal form, which
        // returns from the function.
        EXPECT_EQ(server.OpenPort(), Successful);
    }

    // Reads the limits of one page and returns them by command name; a limit that was not read has
    // no entry. Addresses are in the 8-bit form, so 0xB8 is the device shown as 0x5c. With `only`
    // set, the probe is confined to those command codes.
    std::map<std::string, double> limitsOf(
        std::uint8_t address, std::uint8_t page,
        std::optional<std::vector<std::uint8_t>> only = std::nullopt) {
        std::map<std::string, double> named;
        // The page must be selected for the VOUT_MODE read and the limit reads alike, so both
        // happen inside the callback. A failed ASSERT leaves just the callback, and the map is
        // then returned empty.
        cli::onPage(server, address, page, [&] {
            std::uint32_t mode = 0;
            ASSERT_EQ(server.get_Data(ReadWriteByte, 0x20, address, mode), Successful);
            // Direct mode cannot be decoded from the mode byte alone, so the test supplies
            // coefficients for it. The other modes get none.
            const auto coefficients =
                pmbus::voutMode(static_cast<std::uint8_t>(mode)).kind == pmbus::VoutModeKind::Direct
                    ? std::optional(pmbus::Coefficients{125, 0, 1})
                    : std::nullopt;
            // Kept in the fixture as well, because the tests also look at the definitions and at
            // the list of codes that answered. The next call overwrites it.
            last = readLimits(server, address, static_cast<std::uint8_t>(mode), coefficients, only);
            for (const LimitValue& l : last.values)
                named[std::string(pmbus::commandByCode(l.definition->command)->name)] = l.value;
        });
        return named;
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    LimitReading last;
};

}  // namespace

TEST_F(OnTheBoard, LimitsAreReadInTheirFormatsWithTheReadingTheyBound) {
    // The lab regulator's 48 V rail: LINEAR16 by VOUT_MODE, the rest LINEAR11.
    const auto rail = limitsOf(0xB8, 0);
    // The four voltage limits lie at 110, 105, 95 and 90 percent of 48 V: 52.8, 50.4, 45.6 and
    // 43.2. They are compared with a tolerance because LINEAR16 rounds to its step, while the
    // whole numbers below are exact in LINEAR11.
    EXPECT_NEAR(rail.at("VOUT_OV_FAULT_LIMIT"), 52.8, 0.001);
    EXPECT_NEAR(rail.at("VOUT_OV_WARN_LIMIT"), 50.4, 0.001);
    EXPECT_NEAR(rail.at("VOUT_UV_WARN_LIMIT"), 45.6, 0.001);
    EXPECT_NEAR(rail.at("VOUT_UV_FAULT_LIMIT"), 43.2, 0.001);
    EXPECT_EQ(rail.at("IOUT_OC_WARN_LIMIT"), 25.0);
    EXPECT_EQ(rail.at("OT_FAULT_LIMIT"), 110.0);
    EXPECT_EQ(rail.at("VIN_UV_FAULT_LIMIT"), 40.0);
    // Checks each definition against its own command name. The part before the first underscore
    // gives the reading: VOUT_OV_FAULT_LIMIT leads to READ_VOUT, while OT and UT lead to
    // READ_TEMPERATURE_1.
    for (const LimitValue& l : last.values) {
        const std::string_view name = pmbus::commandByCode(l.definition->command)->name;
        const std::string_view reading = pmbus::commandByCode(l.definition->reading)->name;
        const std::string_view quantity = name.substr(0, name.find('_'));
        const std::string expected = quantity == "OT" || quantity == "UT"
                                         ? "READ_TEMPERATURE_1"
                                         : "READ_" + std::string(quantity);
        EXPECT_EQ(reading, expected) << name;
        EXPECT_EQ(l.definition->severity == pmbus::Severity::Fault,
                  name.find("FAULT") != std::string_view::npos);
        // A limit is an upper one if its name says OV, OC or OT. "OT_" is searched without a
        // leading underscore because it begins the name; VOUT_ and IOUT_ contain "UT_" and so do
        // not match it.
        EXPECT_EQ(l.definition->upper, name.find("_OV_") != std::string_view::npos ||
                                           name.find("_OC_") != std::string_view::npos ||
                                           name.find("OT_") != std::string_view::npos);
    }
    // Direct mode: the words decode with the page's coefficients.
    const auto direct = limitsOf(0xB8, 1);
    EXPECT_NEAR(direct.at("VOUT_OV_FAULT_LIMIT"), 13.8, 0.001);
    EXPECT_NEAR(direct.at("VOUT_UV_FAULT_LIMIT"), 10.2, 0.001);
    // VID mode names no code table: its VOUT limits are left out, not guessed.
    EXPECT_EQ(limitsOf(0xB8, 3).count("VOUT_OV_FAULT_LIMIT"), 0u);
}

// Covers both states the probe can meet: with a clear status it may clear the error bits its own
// refused reads caused, and with a fault latched it must neither clear anything nor cause a new
// error.
TEST_F(OnTheBoard, TheLimitProbeLeavesAClearStatusClearAndAReReadAsksOnlyWhatAnswered) {
    // The core regulator holds two limits; the other reads are refused and
    // set STATUS_CML, which the probe clears again.
    const auto found = limitsOf(0xB0, 0);
    EXPECT_EQ(found.size(), 2u);
    // These are the codes of IOUT_OC_FAULT_LIMIT and OT_FAULT_LIMIT, the same list the re-read is
    // confined to further down.
    EXPECT_EQ(last.answered, (std::vector<std::uint8_t>{0x46, 0x4F}));
    auto regulator = sim->pmbusDevice(0xB0);
    // STATUS_WORD and STATUS_CML are looked up in the simulated device itself, so the check adds
    // no bus traffic that could change them.
    EXPECT_EQ(regulator->value(0x79, 0), std::optional<std::uint16_t>(0));
    EXPECT_EQ(regulator->value(0x7E, 0), std::optional<std::uint16_t>(0));

    // With a fault latched the status is not cleared, so the re-read must
    // not ask for what the device refuses: STATUS_CML stays as it was.
    regulator->setLinear16(0x40, 1.3, 0, Access::ReadWrite);
    // The output now reads 1.4 V against an overvoltage limit of 1.3 V, which trips the fault. The
    // limit 0x40 was not among those the regulator answered, so the line above adds it together
    // with its access.
    regulator->setLinear16(0x8B, 1.4, 0);
    std::uint32_t status = 0;
    cli::onPage(server, 0xB0, 0,
                [&] { ASSERT_EQ(server.get_Data(ReadWriteWord, 0x79, 0xB0, status), Successful); });
    // Without a latched fault the remaining checks would prove nothing, so the test stops here if
    // the status is still clear.
    ASSERT_NE(status, 0u);
    // Number of CLEAR_FAULTS commands the page has received so far. The probe above may have sent
    // one, so the later check compares with this count and not with 0.
    const unsigned clears = regulator->sendByteCount(0x03, 0);
    // Changed before the re-read, so that 35.0 can only come from a new read of the device and not
    // from the earlier result.
    regulator->setLinear11(0x46, 35.0);
    const auto again = limitsOf(0xB0, 0, std::vector<std::uint8_t>{0x46, 0x4F});
    EXPECT_EQ(again.at("IOUT_OC_FAULT_LIMIT"), 35.0);
    // A refused command would have set STATUS_CML, so a 0 here shows that the re-read asked for
    // nothing beyond the two codes it was given.
    EXPECT_EQ(regulator->value(0x7E, 0), std::optional<std::uint16_t>(0));
    EXPECT_EQ(regulator->sendByteCount(0x03, 0), clears)
        << "a latched fault is never cleared by the probe";
}

TEST_F(OnTheBoard, IdentityIsReadAsTextAndWhatIsMissingStaysEmpty) {
    const cli::DeviceIdentity core = cli::identify(server, 0xB0);
    EXPECT_EQ(core.mfrId, "KORVANE");
    EXPECT_EQ(core.model, "KV-2R40");
    EXPECT_EQ(core.revision, "A2");
    // Longer than one frame's block.
    EXPECT_EQ(cli::identify(server, 0xB8).model,
              "KV-4L48 quad-rail laboratory regulator with digital telemetry");
    // A field the device does not answer is nullopt, which stays distinct from a field that reads
    // as an empty text.
    EXPECT_EQ(cli::identify(server, 0xB4).revision, std::nullopt);
}

// The top bit means relative, the next two bits select the mode and the low five hold its
// parameter. In linear mode that is a signed exponent: 0x17 has the low bits 23, and 23 - 32 = -9.
// 0x97 is the same byte with the top bit set.
TEST(VoutModeText, EveryModeInWords) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x17, "linear, exponent -9"},
        {0x14, "linear, exponent -12"},
        {0x03, "linear, exponent 3"},
        {0x40, "direct"},
        {0x60, "IEEE half"},
        {0x21, "VID, code type 1"},
        {0x97, "linear, exponent -9, relative"},
    };
    // The mode is converted to int because a uint8_t would be printed as a character.
    for (const auto& [mode, text] : cases) EXPECT_EQ(cli::voutModeText(mode), text) << int(mode);
}

namespace {

// A snapshot of one two-page device with the given STATUS_WORD and
// STATUS_VOUT on page 0.
Snapshot snapshotOf(bool up, std::uint16_t word, std::uint16_t vout, std::chrono::seconds at) {
    Snapshot s;
    s.time = std::chrono::system_clock::time_point(at);
    DeviceState d;
    d.address = 0xB0;
    d.up = up;
    // A device that is down gets an error and no pages, so a snapshot of it says nothing about its
    // flags.
    d.error = up ? "" : "no answer";
    if (up) {
        for (std::uint8_t page : {0, 1}) {
            PageReadings p;
            p.page = page;
            // Page 1 always has a clear status, so an event naming it would mean that pages were
            // mixed up. The 0 is given as uint16_t to keep the whole expression in that type,
            // since the braces do not allow narrowing from int.
            p.status.top = cli::StatusReading{0x79, page == 0 ? word : std::uint16_t(0)};
            // STATUS_VOUT is added just when it is not zero, so a clear page carries no detail
            // register.
            if (page == 0 && vout) p.status.details.push_back({0x7A, vout});
            d.pages.push_back(std::move(p));
        }
    }
    s.devices.push_back(std::move(d));
    return s;
}

// Flattens each event to "page kind severity text" for easy comparison, such as "0 raised fault
// VOUT_OV_FAULT". A dash stands for an event of the whole device, which has no page.
std::vector<std::string> lines(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        out.push_back((e.page ? std::to_string(*e.page) : std::string("-")) + " " + e.kind + " " +
                      e.severity + " " + e.text);
    }
    return out;
}

}  // namespace

// Feeds one tracker a series of snapshots. The steps build on each other, because the events of a
// poll are its difference from what the tracker has seen before, so their order must be kept.
TEST(EventTracker, FlagsRaisedAndClearedDevicesDownAndUpWritesInBetween) {
    EventTracker tracker;
    // STATUS_WORD 0x8020: VOUT (summary) and VOUT_OV_FAULT; STATUS_VOUT 0x80
    // VOUT_OV_FAULT too, and 0x20 VOUT_UV_WARNING.
    struct Step {
        bool up;
        std::uint16_t word, vout;
        std::vector<std::string> events;
    };
    // A flag shown by two registers gives one event, and the VOUT summary bit gives none. After
    // the outage the flags are compared with those from before it: the overvoltage fault is still
    // set and stays silent, while 0xA0 has become 0x80, so the undervoltage warning is reported as
    // cleared.
    const Step steps[] = {
        {true, 0, 0, {"- up info device found"}},
        {true, 0x8020, 0x80, {"0 raised fault VOUT_OV_FAULT"}},
        {true, 0x8020, 0xA0, {"0 raised warning VOUT_UV_WARNING"}},
        {true, 0x8020, 0xA0, {}},
        {false, 0, 0, {"- down fault no answer"}},  // flags unknown while down: none cleared
        {true, 0x8020, 0x80, {"- up info device answers again", "0 cleared info VOUT_UV_WARNING"}},
        {true, 0, 0, {"0 cleared info VOUT_OV_FAULT"}},
    };
    // Carried over from step to step, so ids must keep rising across polls and not just within
    // one.
    std::uint64_t lastId = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Each step has its own time, 100 s plus its index. The fault raised in step 1 is
        // therefore dated 101 s and the warning raised in step 2 is dated 102 s.
        Snapshot s =
            snapshotOf(steps[i].up, steps[i].word, steps[i].vout, std::chrono::seconds(100 + i));
        tracker.observe(s);
        EXPECT_EQ(lines(s.events), steps[i].events) << "step " << i;
        for (const Event& e : s.events) {
            EXPECT_GT(e.id, lastId);
            lastId = e.id;
            EXPECT_EQ(e.time, s.time);
        }
        if (i == 3) {
            // Since when: the time each flag was first seen, kept while it stays set.
            const auto& since = s.devices[0].pages[0].since;
            // Two entries, although STATUS_WORD also has the summary bit VOUT set: summary bits
            // get no start time.
            ASSERT_EQ(since.size(), 2u);
            EXPECT_EQ(since.at("VOUT_OV_FAULT"), std::chrono::system_clock::time_point(101s));
            EXPECT_EQ(since.at("VOUT_UV_WARNING"), std::chrono::system_clock::time_point(102s));
            EXPECT_TRUE(s.devices[0].pages[1].since.empty());
        }
    }
    // Writes are reported between polls and come out with the next observed snapshot, in the order
    // they were made. Status 200 gives an info event; 409 gives a warning whose text says that the
    // write was not made.
    tracker.wrote({WriteAction::ClearFaults, 0xB0, 1, 0, false},
                  {200, "faults cleared at 0x58 page 1"});
    tracker.wrote({WriteAction::VoutCommand, 0xB0, 0, 9, false},
                  {409, "set-point 9 V lies above VOUT_MAX"});
    // The status is as clear as in the last step, so the write events are the only ones this
    // snapshot can bring.
    Snapshot s = snapshotOf(true, 0, 0, 200s);
    tracker.observe(s);
    EXPECT_EQ(lines(s.events),
              (std::vector<std::string>{
                  "1 write info faults cleared at 0x58 page 1",
                  "0 write warning write not made: set-point 9 V lies above VOUT_MAX"}));
}

TEST(Exports, TimesAreIsoUtcAndTheWindowIsOneRowPerReading) {
    using namespace std::chrono;
    // Builds a UTC time from calendar parts, so the expected texts do not depend on the time zone
    // of the machine.
    const auto at = [](int y, unsigned m, unsigned d, int h, int mi, int s, int ms) {
        return system_clock::time_point(sys_days(year(y) / month(m) / day(d)) + hours(h) +
                                        minutes(mi) + seconds(s) + milliseconds(ms));
    };
    EXPECT_EQ(isoTime(at(2027, 1, 2, 10, 56, 5, 123)), "2027-01-02T10:56:05.123Z");
    EXPECT_EQ(isoTime(at(2028, 2, 29, 23, 59, 59, 999)), "2028-02-29T23:59:59.999Z");
    // 7 ms must be padded to .007; written as .7 it would mean 700 ms.
    EXPECT_EQ(isoTime(at(1999, 12, 31, 0, 0, 0, 7)), "1999-12-31T00:00:00.007Z");

    auto s = std::make_shared<Snapshot>();
    s->time = at(2027, 1, 2, 10, 0, 0, 500);
    s->adapter.name = "sim";
    DeviceState paged{0xB0, true, "", {}};
    PageReadings p;
    p.page = 1;
    // The readings are found by command code, so the test does not depend on their order in the
    // table. Those left unset must produce no row.
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].command == 0x8B) p.value[r] = 3.3;
        if (cli::kReadings[r].command == 0x8D) p.value[r] = 41.5;
    }
    paged.pages.push_back(p);
    // Addresses are held in 8-bit form and printed in 7-bit form, so 0x40 appears as 0x20. This
    // device's readings carry no page, which leaves the page cell empty in the file.
    DeviceState single{0x40, true, "", {}};
    PageReadings q;
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].command == 0x89) q.value[r] = 0.25;
    }
    single.pages.push_back(q);
    s->devices = {paged, single};
    // A second adapter whose serial number holds a comma: its cell is quoted.
    auto other = std::make_shared<Snapshot>(*s);
    other->adapter.name = "A,1";
    other->devices = {single};
    EXPECT_EQ(historyCsv({s, other}),
              "time,adapter,address,page,command,value,unit\n"
              "2027-01-02T10:00:00.500Z,sim,0x58,1,READ_VOUT,3.3,V\n"
              "2027-01-02T10:00:00.500Z,sim,0x58,1,READ_TEMPERATURE_1,41.5,C\n"
              "2027-01-02T10:00:00.500Z,sim,0x20,,READ_IIN,0.25,A\n"
              "2027-01-02T10:00:00.500Z,\"A,1\",0x20,,READ_IIN,0.25,A\n");
    // With no snapshots the file still has its header line.
    EXPECT_EQ(historyCsv({}), "time,adapter,address,page,command,value,unit\n");

    const std::vector<Event> events{
        {1, at(2027, 1, 2, 10, 0, 1, 0), 0xB0, 0, "raised", "fault", "VOUT_OV_FAULT", "sim"},
        {2, at(2027, 1, 2, 10, 0, 2, 0), 0x40, std::nullopt, "down", "fault", "no answer", "B2"}};
    // The page is written only for an event that has one, so the line of the device that went down
    // goes from the address straight to the kind.
    EXPECT_EQ(eventsText(events),
              "2027-01-02T10:00:01.000Z sim 0x58 page 0 raised fault VOUT_OV_FAULT\n"
              "2027-01-02T10:00:02.000Z B2 0x20 down fault no answer\n");
    EXPECT_NE(eventsJson(events).find(R"({"id":2,"time":)"), std::string::npos);
}

TEST(SampleJson, CarriesIdentityLimitsSinceWhenAndTheEventsOfThePoll) {
    Snapshot s;
    s.time = std::chrono::system_clock::time_point(5000s);
    DeviceState d{0xB0, true, "", {}};
    d.identity.mfrId = "KORVANE";
    d.identity.model = "KV-2R40";
    d.identity.revision = "A2";
    PageReadings p;
    p.page = 0;
    // 0x17 appears in the document as the decimal number 23, next to its description in words.
    p.voutMode = 0x17;
    p.status.top = cli::StatusReading{0x79, 0x8020};
    p.status.details.push_back({0x7A, 0x80});
    // Times are written in milliseconds, so 4000 s becomes 4e+06 and the snapshot's own 5000 s
    // becomes 5e+06.
    p.since.emplace("VOUT_OV_FAULT", std::chrono::system_clock::time_point(4000s));
    // The JSON expected below requires the first definition to be VOUT_OV_FAULT_LIMIT, so
    // reordering that table breaks this test.
    const LimitDefinition& ov = limitDefinitions().front();
    p.limits.push_back({&ov, 1.38});
    d.pages.push_back(p);
    s.devices.push_back(d);
    s.adapter.name = "sim";
    s.events.push_back({9, s.time, 0xB0, 0, "raised", "fault", "VOUT_OV_FAULT", "sim"});
    const std::string json = sampleJson(s);
    for (
        const char* part : {
            R"("vout_mode":23,"vout_mode_text":"linear, exponent -9")",
            R"("limits":[{"reading":"READ_VOUT","command":"VOUT_OV_FAULT_LIMIT","severity":"fault","side":"upper","value":1.38}])",
            // Since when: on the set warn and fault flags, in both registers that carry them.
            R"({"register":"STATUS_VOUT","name":"VOUT_OV_FAULT","severity":"fault","set":true,"since":4e+06})",
            R"({"register":"STATUS_WORD","name":"VOUT_OV_FAULT","severity":"fault","set":true,"since":4e+06})",
            R"({"register":"STATUS_WORD","name":"VOUT","severity":"summary","set":true})",
            R"("identity":{"mfr_id":"KORVANE","model":"KV-2R40","revision":"A2"})",
            R"("events":[{"id":9,"time":5e+06,"adapter":"sim","address":"0x58","page":0,"kind":"raised","severity":"fault","text":"VOUT_OV_FAULT"}])",
        }) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    }
}

// Bit 7 of OPERATION is on or off, bits 5 and 4 hold the margin, and bits 3 and 2 tell how a
// margin treats faults. From 0x80, high adds 0x20 and, as no fault treatment was chosen, 0x08,
// giving 0xA8. From 0x94 the choice 0x04 is kept, giving 0xA4.
TEST_F(OnTheBoard, MarginKeepsOnOffAndIsReadBack) {
    struct Case {
        std::uint8_t before;
        const char* margin;
        std::uint8_t after;
        const char* words;
    };
    const Case cases[] = {
        {0x80, "high", 0xA8, "(on, margin high, act on faults)"},
        {0x80, "low", 0x98, "(on, margin low, act on faults)"},
        {0xA8, "nominal", 0x88, "(on)"},
        {0x00, "high", 0x28, "(off, margin high, act on faults)"},
        // The device's choice of how a margin treats faults is kept.
        {0x94, "high", 0xA4, "(on, margin high, ignore faults)"},
    };
    auto regulator = sim->pmbusDevice(0xB0);
    for (const Case& c : cases) {
        // Each case sets its own starting value, so the cases do not depend on one another.
        regulator->setValue(0x01, c.before, 1);
        std::string error;
        // The request takes the address as the user writes it, in 7-bit form: 0x58 is the device
        // the simulator knows as 0xB0.
        const auto request = parseWriteFields(WriteAction::Margin, "0x58", "1", c.margin, error);
        ASSERT_TRUE(request) << error;
        const WriteOutcome o = performWrite(server, *request);
        EXPECT_EQ(o.httpStatus, 200) << o.message;
        EXPECT_EQ(regulator->value(0x01, 1), std::optional<std::uint16_t>(c.after)) << c.margin;
        EXPECT_NE(o.message.find(c.words), std::string::npos) << o.message;
        EXPECT_EQ(regulator->value(0x01, 0), std::optional<std::uint16_t>(0x80))
            << "page 0 untouched";
    }
    std::string error;
    // An unknown word and a missing value are both turned down while parsing, so there is no
    // request that could reach the device.
    EXPECT_FALSE(
        parseWriteFields(WriteAction::Margin, "0x58", "1", std::string("sideways"), error));
    EXPECT_EQ(error, "margin 'sideways': expected high, low or nominal");
    EXPECT_FALSE(parseWriteFields(WriteAction::Margin, "0x58", "1", std::nullopt, error));
    EXPECT_EQ(writeActionNamed("margin"), WriteAction::Margin);
}

// The two steps form a chain on page 1: 0x28 becomes 0xA8 when switched on and 0x28 again when
// switched off. Bit 7 is the only one that may change.
TEST_F(OnTheBoard, OnAndOffKeepTheMargin) {
    auto regulator = sim->pmbusDevice(0xB0);
    const std::pair<const char*, std::uint8_t> steps[] = {{"on", 0xA8}, {"off", 0x28}};
    regulator->setValue(0x01, 0x28, 1);
    for (const auto& [state, after] : steps) {
        std::string error;
        const auto request = parseWriteFields(WriteAction::Operation, "0x58", "1", state, error);
        ASSERT_TRUE(request) << error;
        const WriteOutcome o = performWrite(server, *request);
        EXPECT_EQ(o.httpStatus, 200) << o.message;
        EXPECT_EQ(regulator->value(0x01, 1), std::optional<std::uint16_t>(after)) << state;
        EXPECT_NE(o.message.find("margin high, act on faults)"), std::string::npos) << o.message;
    }
}

// Runs a real poller to show when limits are read again: a change made directly in the device
// stays unseen until a write passes through the poller.
TEST(PollerFacts, LimitsAndIdentityReachTheSnapshotAndAWriteRereadsThem) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    SampleStore store(16);
    PollSettings settings;
    settings.interval = 20ms;
    settings.addresses = {0xB0};
    Poller poller(
        settings,
        [&] {
            OpenedAdapter opened;
            if (server.OpenPort() == Successful) opened.server = &server;
            return opened;
        },
        store);
    poller.start();
    // Returns the first snapshot in which the device is up and the test holds, so the test may use
    // devices[0] without checking. Each call starts from sequence 0 and can therefore be satisfied
    // by a snapshot that is already published.
    const auto waitFor = [&](auto test) {
        std::uint64_t seen = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (SnapshotPtr s = store.waitNewer(seen, 200ms)) {
                seen = s->sequence;
                if (!s->devices.empty() && s->devices[0].up && test(*s)) return s;
            }
        }
        ADD_FAILURE() << "no such snapshot within 10 s";
        return store.latest();
    };
    const auto ocLimit = [](const Snapshot& s) {
        for (const LimitValue& l : s.devices[0].pages[0].limits) {
            if (l.definition->command == 0x46) return l.value;
        }
        // Stands for a limit that was not read; it equals none of the values compared below, so a
        // missing limit fails the check.
        return -1.0;
    };
    const SnapshotPtr first = waitFor([](const Snapshot&) { return true; });
    EXPECT_EQ(first->devices[0].identity.model, "KV-2R40");
    EXPECT_EQ(ocLimit(*first), 40.0);
    // Changed behind the server's back: shown as read until something may
    // have changed it; a write through the server does.
    sim->pmbusDevice(0xB0)->setLinear11(0x46, 32.0);
    // Leaves time for several polls at the 20 ms interval, so the old value seen next is not
    // simply that of a poll made before the change.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ocLimit(*store.latest()), 40.0);
    // Clearing faults does not touch the limit itself. It is used here because a write of this
    // kind is enough to make the poller read the limits again.
    auto done = poller.submit({WriteAction::ClearFaults, 0xB0, 0, 0, false});
    // The wait is bounded because get() would block for good if the poller never answered.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get().httpStatus, 200);
    waitFor([&](const Snapshot& s) { return ocLimit(s) == 32.0; });
    // Stopped before the log is read, so no further poll can add an event behind the write.
    poller.stop();
    const std::vector<Event> events = store.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().text, "device found");
    EXPECT_EQ(events.back().kind, "write");
    // rfind with position 0 tests for a prefix, so the message may go on after the page number.
    EXPECT_EQ(events.back().text.rfind("faults cleared at 0x58 page 0", 0), 0u)
        << events.back().text;
}
