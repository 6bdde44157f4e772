// The HTTP server's threads with the poller's: many clients reading at once,
// an event stream, writes that finish, time out or are pending when the
// server stops, on the simulated board over real loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "HttpServer.h"
#include "SimulatedOpener.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Runs the whole chain for each test: simulated adapter, poller thread, store, and an HTTP server
// on its own thread reached over loopback. Tests act on it from outside through HTTP and from
// behind through `sim`.
class ServerThreads : public testing::Test {
protected:
    explicit ServerThreads(std::size_t connections = HttpSettings{}.connections)
        : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        PollSettings poll;
        poll.interval = 50ms;
        poll.addresses = {0xB0, 0xB4};
        poll.adapterName = "sim";
        poll.writes = true;
        poll.longestBackoff = 50ms;
        poller = std::make_unique<Poller>(poll, simulatedOpener(server), store);
        HttpSettings http;
        // Port 0 lets the system choose a free port, so runs side by side do not collide; client()
        // asks the server for the real one.
        http.port = 0;
        // Shorter than the client's 10 s read timeout, so a stuck write comes back as the server's
        // own answer and not as a client error.
        http.writeTimeout = 1s;
        http.connections = connections;
        http.intervalSeconds = 0.05;
        http_ =
            std::make_unique<HttpServer>(http, AccessPolicy(0, {}, true, kToken), store, *poller);
        std::string error;
        // Binding happens here and not on the serving thread, so the port is known before a test
        // creates its first client.
        EXPECT_TRUE(http_->bind(error)) << error;
        poller->start();
        serving = std::thread([this] { http_->serve(); });
        // After this the store has a latest snapshot, which unplug() and the tests use without a
        // null check.
        waitForAPoll();
    }

    // The HTTP side ends first, because its handlers use the poller and the store. The joinable()
    // check is for a test that has already stopped and joined the server itself; stop() is then
    // called a second time.
    ~ServerThreads() override {
        http_->stop();
        if (serving.joinable()) serving.join();
        poller->stop();
    }

    // Every call makes a new client and so a new connection, which matters where connections are
    // counted.
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", http_->port());
        c->set_read_timeout(10, 0);
        return c;
    }

    void waitForAPoll() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!store.latest() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(store.latest());
    }

    // Unplugs the adapter and waits until the poller has seen it go, so
    // that writes wait for it.
    void unplug() {
        sim->setUnplugged(true);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (store.latest()->adapter.connected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(store.latest()->adapter.connected);
    }

    // The request takes the 7-bit address: 0x58 shifted left by one is 0xB0, the device that
    // operation() looks at.
    httplib::Result operationOff() const {
        return client()->Post("/api/write/operation",
                              {{"Authorization", std::string("Bearer ") + kToken}},
                              "address=0x58&page=0&state=off", "application/x-www-form-urlencoded");
    }

    // Reads OPERATION straight from the simulated device, past HTTP and the poller. The tests
    // expect 0x80 as long as no write was carried out and 0x00 after one.
    std::optional<std::uint16_t> operation() const {
        return sim->pmbusDevice(0xB0)->value(0x01, 0);
    }

    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    SampleStore store{64};
    std::unique_ptr<Poller> poller;
    std::unique_ptr<HttpServer> http_;
    std::thread serving;
};

class FewConnections : public ServerThreads {
protected:
    FewConnections() : ServerThreads(4) {}
};

}  // namespace

TEST_F(FewConnections, BeyondTheLimitAClientGetsA503WithAMessageAndTheOthersGoOn) {
    // Four clients hold their connections open (keep-alive, one request each).
    std::vector<std::unique_ptr<httplib::Client>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(client());
        holders.back()->set_keep_alive(true);
        // The request is needed: an httplib client connects when it first sends one, so an idle
        // client would take up no connection.
        const auto r = holders.back()->Get("/api/sample");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    const auto refused = client()->Get("/metrics");
    // The fifth client must get a real HTTP answer, not just a dropped connection.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "too many clients; try again\n");
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    // The connections held are served on, and once one closes a new client gets in.
    const auto again = holders[0]->Get("/metrics");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    // Destroying the client closes its connection. The server may notice a little later, so the
    // new client is retried until it gets 200 or ten seconds pass.
    holders.pop_back();
    const auto end = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < end) {
        if (const auto r = client()->Get("/metrics")) status = r->status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

TEST_F(ServerThreads, ManyReadersAStreamAndWritesAtOnce) {
    std::atomic<int> failures{0}, answered{0}, events{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            auto c = client();
            // Each thread starts at another path and moves on by one, so different endpoints are
            // read at the same moment.
            const char* paths[] = {"/metrics", "/api/history", "/api/sample"};
            for (int i = 0; i < 20; ++i) {
                const auto r = c->Get(paths[(t + i) % 3]);
                if (r && r->status == 200 && !r->body.empty())
                    ++answered;
                else
                    ++failures;
            }
        });
    }
    std::thread stream([&] {
        // Returning false from the receiver ends the otherwise endless stream, here after the
        // third chunk with a sample. That makes Get() report a cancelled request, so its result is
        // not looked at.
        client()->Get("/api/events", [&](const char* data, std::size_t size) {
            if (std::string_view(data, size).find("event: sample") != std::string_view::npos)
                ++events;
            return events < 3;
        });
    });
    std::vector<std::future<int>> writes;
    for (int i = 0; i < 4; ++i) {
        writes.push_back(std::async(std::launch::async, [&] {
            const auto r = operationOff();
            // 0 stands for no response at all, which then fails the comparison with 200.
            return r ? r->status : 0;
        }));
    }
    for (auto& w : writes) EXPECT_EQ(w.get(), 200);
    for (std::thread& r : readers) r.join();
    stream.join();
    EXPECT_EQ(failures, 0);
    // Six readers with 20 requests each make 120; together with zero failures it shows that none
    // was lost.
    EXPECT_EQ(answered, 120);
    EXPECT_EQ(events, 3);
    EXPECT_EQ(operation(), std::optional<std::uint16_t>(0x00));
}

TEST_F(ServerThreads, AWriteThatTimedOutIsDroppedNotCarriedOutLater) {
    unplug();
    const auto r = operationOff();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 504);
    EXPECT_NE(r->body.find("not carried out"), std::string::npos);
    sim->setUnplugged(false);
    // Taken after plugging in again; more than five further polls with the adapter connected give
    // a write left in the queue ample chance to run.
    const std::uint64_t seen = store.latest()->sequence;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const SnapshotPtr s = store.latest();
        if (s->adapter.connected && s->sequence > seen + 5) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(store.latest()->adapter.connected);
    // 0x00 here would mean that a write reported as not carried out was done after all.
    EXPECT_EQ(operation(), std::optional<std::uint16_t>(0x80));
}

TEST_F(ServerThreads, StoppingWithAWritePendingAnswers503AtOnce) {
    unplug();
    auto pending = std::async(std::launch::async, [&] { return operationOff(); });
    // Far less than the 1 s write timeout, so the write is still pending when the server stops.
    std::this_thread::sleep_for(100ms);  // the write waits for the adapter
    const auto began = std::chrono::steady_clock::now();
    http_->stop();
    serving.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    const auto r = pending.get();
    ASSERT_TRUE(r);
    // 503 and not 504: the answer came from the stop, not from the write running into its timeout.
    EXPECT_EQ(r->status, 503);
    // With the adapter back before the poller stops, the register still has to hold its old value.
    sim->setUnplugged(false);
    poller->stop();
    EXPECT_EQ(operation(), std::optional<std::uint16_t>(0x80));
}
