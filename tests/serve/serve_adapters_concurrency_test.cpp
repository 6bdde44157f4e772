// Several adapters served at once, each on its own poller: every metric and
// API entry carries its adapter, writes go to the adapter they name, an
// unplugged adapter is down while the others' polls go on, and a replug
// finds the same adapter again by serial number, never another one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "AdapterSet.h"
#include "Service.h"
#include "SimulatedOpener.h"
#include "SnapshotWait.h"
#include "Views.h"
#include "ravlon/Simulator.h"
#include "support/SimulatedRack.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

// A simulated adapter with the default board, named and numbered `name`.
struct Simulated {
    // The initialisers run in declaration order, so sim has to stay declared before server, which
    // is built from it.
    explicit Simulated(const std::string& name)
        : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        sim->setIdentity(name, name);
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

// The value of the sample `series` (name and labels, as the text shows
// them) in an exposition; nullopt when it has none.
std::optional<std::string> sampleValue(const std::string& text, const std::string& series) {
    // The leading newline anchors the match to the start of a line, so a longer metric name that
    // merely ends like the series is not taken. The trailing space makes the label set match to
    // its end.
    const std::size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    // The 2 skips the newline and the space. With the match at 10 and a series of 4 characters,
    // the newline is at 10, the series at 11 to 14, the space at 15 and the value begins at 16.
    const std::size_t begin = at + series.size() + 2;
    // If the value ends the text without a newline, find gives npos and the count becomes huge;
    // substr then cuts it to the rest of the text.
    return text.substr(begin, text.find('\n', begin) - begin);
}

// The sequence of adapter `name`'s last poll in a sample document.
std::uint64_t pollsOf(const std::string& json, const std::string& name) {
    // The class [^}]* stops at the first closing brace, so the sequence must stand in the same
    // object as the name and cannot come from the next adapter's entry. The name goes into the
    // pattern unescaped, which suits plain letters.
    const std::regex entry("\\{\"name\":\"" + name + "\"[^}]*\"sequence\":([0-9]+)");
    std::smatch m;
    // 0 also stands for an adapter with no entry yet, and start() relies on that to tell when both
    // adapters have been polled.
    return std::regex_search(json, m, entry) ? std::stoull(m[1]) : 0;
}

// Runs one Service over two simulated adapters and talks to it through HTTP on the loopback
// address. A test calls start() first, then changes the simulators directly and watches the result
// in the served documents.
class AdaptersTest : public ::testing::Test {
protected:
    AdaptersTest() : left("left"), right("right") {}

    // A void function rather than part of the constructor, because ASSERT_TRUE returns from the
    // function it stands in. It ends by waiting until both adapters have a poll, so the tests can
    // read metrics straight away.
    void start() {
        ServeOptions o;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // number is known only after the service has started, hence the client is made after that.
        o.listen = "127.0.0.1:0";
        o.interval = "100ms";
        o.allowWrites = true;
        std::vector<AdapterToServe> adapters;
        // The order matters to the tests: the sample document must list left first, and the
        // message for a missing adapter field must read "left, right".
        adapters.push_back({simulatedOpener(left.server), "left"});
        adapters.push_back({simulatedOpener(right.server), "right"});
        service = std::make_unique<Service>(planServe(o), std::move(adapters));
        std::string error;
        ASSERT_TRUE(service->start(error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", service->port());
        client->set_read_timeout(10, 0);
        waitFor([](const std::string& json) {
            return pollsOf(json, "left") > 0 && pollsOf(json, "right") > 0;
        });
    }

    std::string get(const char* path) {
        const auto r = client->Get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        // A request without a response becomes an empty text, so the caller's searches fail as
        // ordinary expectations instead of dereferencing nothing.
        return r ? r->body : std::string();
    }

    // The first sample document that satisfies `test`, waited for (bounded).
    template <class Test>
    std::string waitFor(Test test) {
        // A failed request or a document that does not satisfy the test yet is simply tried again
        // after 20 ms. On timeout the last document is reported and returned, so the calling test
        // carries on with its own checks.
        const auto end = std::chrono::steady_clock::now() + 10s;
        std::string json;
        while (std::chrono::steady_clock::now() < end) {
            if (auto r = client->Get("/api/sample"); r && r->status == 200) {
                json = r->body;
                if (test(json)) return json;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no such sample within 10 s; the last: " << json;
        return json;
    }

    // Sends the service's own token, so the statuses the tests see come from the fields in the
    // body. The raw result is returned because some callers expect a refusal.
    httplib::Result write(const std::string& body) {
        return client->Post("/api/write/clear-faults",
                            {{"Authorization", "Bearer " + service->token()}}, body,
                            "application/x-www-form-urlencoded");
    }

    // Both simulated adapters are declared before the service and therefore destroyed after it.
    // The openers given to the service hold references to their server objects, so this order must
    // stay.
    Simulated left;
    Simulated right;
    std::unique_ptr<Service> service;
    std::unique_ptr<httplib::Client> client;
};

// Walks through the text and JSON views of the same two adapters: labels and family grouping in
// the metrics, then the sample, the history, the CSV and the event ids.
TEST_F(AdaptersTest, EveryMetricAndEntryCarriesItsAdapterAndEachFamilyStandsOnce) {
    start();
    const std::string metrics = get("/metrics");
    for (const char* adapter : {"left", "right"}) {
        SCOPED_TRACE(adapter);
        const std::string a = std::string("adapter=\"") + adapter + "\"";
        EXPECT_EQ(sampleValue(metrics, "ravlon_adapter_up{" + a + "}"), "1");
        // The series is compared as text, so the order of the labels (adapter, address, page,
        // command) is part of what is checked.
        const auto vout =
            sampleValue(metrics, "ravlon_vout_volts{" + a +
                                     ",address=\"0x58\",page=\"1\",command=\"READ_VOUT\"}");
        ASSERT_TRUE(vout);
        EXPECT_NEAR(std::stod(*vout), 3.3, 0.01);
        // Presence alone is checked, because the number of polls keeps growing while the test
        // runs.
        EXPECT_TRUE(sampleValue(metrics, "ravlon_serve_polls_total{" + a + "}"));
    }
    // Every sample has its adapter, and a family's samples of both adapters
    // follow its one TYPE line.
    std::set<std::string> families;
    // Holds the family named by the latest TYPE line. Sample lines that follow must begin with it,
    // so a family split in two shows up either as a sample outside its family or as a second TYPE
    // line.
    std::string current;
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# TYPE ")) {
            // The name starts after the 7 characters of "# TYPE " and ends at the next space. In
            // "# TYPE ravlon_adapter_up gauge" that space is at 24, so 24 - 7 = 17 characters are
            // taken.
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(families.insert(current).second) << "a second TYPE of " << current;
        } else if (!line.starts_with("#")) {
            EXPECT_TRUE(line.starts_with(current)) << line << " outside " << current;
            EXPECT_NE(line.find("adapter=\""), std::string::npos) << line;
        }
    }

    const std::string sample = get("/api/sample");
    EXPECT_NE(sample.find(R"("adapters":[{"name":"left")"), std::string::npos) << sample;
    for (const char* adapter : {"left", "right"}) {
        EXPECT_NE(sample.find(std::string(R"({"adapter":")") + adapter + R"(","address":"0x58")"),
                  std::string::npos)
            << adapter;
        // The series key joins adapter, address, page and command with slashes, so the same
        // reading on two adapters gets two different keys.
        EXPECT_NE(sample.find(std::string(R"("series":")") + adapter + "/0x58/1/READ_VOUT"),
                  std::string::npos)
            << adapter;
    }
    const std::string history = get("/api/history");
    EXPECT_NE(history.find(R"("adapter":"right")"), std::string::npos);
    EXPECT_NE(history.find(R"("left/0x5a/0/READ_IOUT":8)"), std::string::npos);
    // The row is matched from the comma after its time cell, since the time differs in each run.
    // 3.30 is just the beginning of the value, so further digits may follow.
    EXPECT_NE(get("/api/history.csv").find(",right,0x58,1,READ_VOUT,3.30"), std::string::npos);

    // One counter numbers the events of both adapters.
    const std::string events = get("/api/events.json");
    // The raw string needs the delimiter "re" because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    const std::regex event(R"re("id":([0-9]+),"time":[^,]+,"adapter":"(left|right)")re");
    std::set<std::string> ids;
    std::set<std::string> adapters;
    for (auto it = std::sregex_iterator(events.begin(), events.end(), event);
         it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(ids.insert((*it)[1]).second) << "id " << (*it)[1] << " twice";
        adapters.insert((*it)[2]);
    }
    // Without this check the ids could be unique merely because a single adapter had logged
    // events.
    EXPECT_EQ(adapters, (std::set<std::string>{"left", "right"}));
}

// With two adapters served there is no default: a write without a name is refused with the list of
// names, and so is one with an unknown name. The accepted write is then traced in the event log.
TEST_F(AdaptersTest, AWriteGoesToTheAdapterItNamesAndNeedsANameWhenSeveralAreServed) {
    start();
    struct Case {
        std::string body;
        int status;
        std::string answer;  // a part of it
    };
    const Case cases[] = {
        {"adapter=right&address=0x58&page=0", 200, "faults cleared at 0x58 page 0"},
        {"address=0x58&page=0", 400,
         "the field 'adapter' is missing; adapters served: left, right"},
        {"adapter=middle&address=0x58", 400, "no adapter 'middle' is served"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = write(c.body);
        // The result is empty when the request itself failed, so the test must stop here before
        // the status is read.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_NE(r->body.find(c.answer), std::string::npos) << r->body;
    }
    // The write went to the right adapter alone: its event (logged with the
    // next poll) says so.
    std::string log;
    // The loop looks for the write without an adapter name. An event logged under the wrong
    // adapter thus ends the wait at once and fails the checks below, rather than running into the
    // 10 s limit.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (log.find(" 0x58 page 0 write ") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        log = get("/api/events.log");
    }
    EXPECT_NE(log.find(" right 0x58 page 0 write info faults cleared"), std::string::npos) << log;
    EXPECT_EQ(log.find(" left 0x58 page 0 write"), std::string::npos) << log;
}

// Takes one of two adapters away and brings it back, checking that the other poller is not held up
// by the reconnection attempts.
TEST_F(AdaptersTest, AnUnpluggedAdapterIsDownWhileTheOthersPollsGoOn) {
    start();
    right.sim->setUnplugged(true);
    // Name, description and state are matched as one string, so the connected flag is certain to
    // belong to the right adapter.
    const std::string away = waitFor([](const std::string& json) {
        return json.find(R"({"name":"right","description":"","connected":false)") !=
               std::string::npos;
    });
    // Polls of the adapter still there keep their pace.
    const std::uint64_t before = pollsOf(away, "left");
    waitFor([&](const std::string& json) { return pollsOf(json, "left") >= before + 5; });
    const std::string metrics = get("/metrics");
    EXPECT_EQ(sampleValue(metrics, R"(ravlon_adapter_up{adapter="right"})"), "0");
    EXPECT_EQ(sampleValue(metrics, R"(ravlon_adapter_up{adapter="left"})"), "1");
    // The devices behind the lost adapter must read 0 as well, not keep the 1 of their last good
    // poll.
    EXPECT_EQ(sampleValue(metrics, R"(ravlon_device_up{adapter="right",address="0x58"})"), "0");
    EXPECT_EQ(sampleValue(metrics, R"(ravlon_device_up{adapter="left",address="0x58"})"), "1");

    right.sim->setUnplugged(false);
    waitFor([](const std::string& json) {
        return json.find(R"({"name":"right","description":"","connected":true)") !=
               std::string::npos;
    });
    EXPECT_EQ(sampleValue(get("/metrics"), R"(ravlon_adapter_up{adapter="right"})"), "1");
}

// Checks the name lookup alone. The pollers are not started; they serve as distinct objects whose
// addresses show which one was chosen.
TEST(AdapterSet, NamesTheAdapterAWriteGoesTo) {
    SampleStore one(4);
    SampleStore two(4);
    Ravlon server(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard()));
    Poller first({}, simulatedOpener(server), one);
    Poller second({}, simulatedOpener(server), two);
    // This constructor makes a set of one adapter and takes the name last, whereas add() takes it
    // first.
    AdapterSet single(one, first, "A1");
    AdapterSet both;
    both.add("A1", one, first);
    both.add("B2", two, second);
    struct Case {
        const AdapterSet* set;
        const char* name;
        Poller* expected;
    };
    // An empty name picks the adapter when there is just one and is refused when there are two.
    // Names must match whole and in case, so "a1" and the joined list "A1, B2" find nothing.
    const Case cases[] = {
        {&single, "", &first},  {&single, "A1", &first},    {&single, "B2", nullptr},
        {&both, "", nullptr},   {&both, "B2", &second},     {&both, "A1", &first},
        {&both, "a1", nullptr}, {&both, "A1, B2", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(c.set->pollerNamed(c.name, error), c.expected) << c.name;
        // The error text is filled exactly when no poller is returned. It is declared afresh for
        // each case so that an earlier message cannot satisfy the check.
        EXPECT_EQ(error.empty(), c.expected != nullptr) << c.name << ": " << error;
    }
    // The label an adapter has since its first poll names it too.
    auto renamed = std::make_shared<Snapshot>();
    renamed->sequence = 1;
    renamed->adapter.name = "SERIAL9";
    // Published straight into the store, without a poll: the set must pick up the new label from
    // the snapshot. The first adapter has no snapshot yet and keeps the name it was added with.
    two.publish(renamed);
    std::string error;
    EXPECT_EQ(both.pollerNamed("SERIAL9", error), &second);
    EXPECT_EQ(both.names(), "A1, SERIAL9");
    EXPECT_EQ(both.generation(), 1u);
}

// Two adapters behind one USB layer; the poller's server object opens the
// first one. Unplugged, that adapter is down and the other one stays
// untouched; plugged in again, the same one is polled again.
TEST(AdapterReplug, FindsTheSameAdapterAgainBySerialNumberAndNeverAnother) {
    // The server object gets the whole rack instead of one adapter, so it could open either of
    // them. That is what makes a mix-up after the unplugging possible to detect.
    auto rack = std::make_shared<Korvane::Ravlon::testing::SimulatedRack>();
    const auto first = rack->add("one", "S1");
    const auto other = rack->add("two", "S2");
    Ravlon server(rack);
    SampleStore store(16);
    PollSettings settings;
    settings.interval = 20ms;
    // A short upper bound on the backoff lets several reconnection attempts happen within a
    // fraction of a second.
    settings.longestBackoff = 40ms;
    // A provisional label. With nameBySerial set, it must have given way to the serial number in
    // the snapshots checked below.
    settings.adapterName = "hid";
    settings.nameBySerial = true;
    Poller poller(settings, simulatedOpener(server), store);
    poller.start();

    const SnapshotPtr up = waitForSnapshot(store, [](const Snapshot& s) {
        return s.adapter.connected && !s.devices.empty() && s.devices[0].up;
    });
    EXPECT_EQ(up->adapter.name, "S1") << "the label becomes the serial number";
    first->setUnplugged(true);
    const SnapshotPtr away = waitForSnapshot(store, [](const Snapshot& s) {
        // A reconnect count of 0 shows that this is the first outage, before any adapter has been
        // taken up again.
        return !s.adapter.connected && s.counters.reconnects == 0;
    });
    // Several tries to reconnect while S1 is away: none takes S2.
    waitForSnapshot(store, [&](const Snapshot& s) { return s.sequence >= away->sequence + 4; });
    EXPECT_FALSE(store.latest()->adapter.connected);
    // No open handle and no frame together show that S2 was neither held open nor spoken to.
    EXPECT_EQ(other->openHandles(), 0u);
    EXPECT_EQ(other->framesExecuted(), 0u);

    first->setUnplugged(false);
    const SnapshotPtr back = waitForSnapshot(store, [](const Snapshot& s) {
        // Waits for a device as well as the connection, so the rediscovery after the replug has
        // finished before the name and the counter are checked.
        return s.adapter.connected && !s.devices.empty() && s.devices[0].up;
    });
    EXPECT_EQ(back->adapter.name, "S1");
    // The first opening is not counted, as the snapshot during the outage still showed 0; the
    // replug alone makes it 1.
    EXPECT_EQ(back->counters.reconnects, 1u);
    EXPECT_EQ(server.openedAdapter()->serialNumber, "S1");
    EXPECT_EQ(other->framesExecuted(), 0u);
    poller.stop();
}

}  // namespace
