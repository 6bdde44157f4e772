// The server over real HTTP on a free loopback port, on the simulated board:
// what it serves, and the rules that keep other pages and clients off the bus.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Service.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;
using namespace std::chrono_literals;

namespace {

// Runs the whole service in the test's own process on a simulated board, so a test can send a
// request over the socket and then look in the device's registers for its effect. A test calls
// start() first: the port, the token and the client exist only after it. Well-formed requests go
// through client or post(), malformed ones through raw(). Requests name a device by its 7-bit
// address while sim takes the 8-bit byte, so 0x58 in a request is 0xB0 in a check, and 0x5A is
// 0xB4.
class HttpTest : public testing::Test {
protected:
    HttpTest() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {}

    // Returns only when /api/sample answers 200, so tests can check readings at once without waits
    // of their own. It must stay void, because ASSERT_TRUE and FAIL return from the function they
    // stand in.
    void start(bool writes) {
        ServeOptions o;
        // Port 0 lets the system pick a free port, which service->port() then reports; test runs
        // side by side do not collide.
        o.listen = "127.0.0.1:0";
        o.interval = "100ms";
        o.allowWrites = writes;
        service = std::make_unique<Service>(
            planServe(o),
            [this] {
                OpenedAdapter opened;
                if (server.OpenPort() == Successful) opened.server = &server;
                return opened;
            },
            "sim");
        std::string error;
        ASSERT_TRUE(service->start(error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", service->port());
        client->set_read_timeout(10, 0);
        // The first poll has finished once the sample is there.
        const auto end = std::chrono::steady_clock::now() + 10s;
        // A failed request and a status other than 200 both count as not ready yet, and are tried
        // again every 20 ms until the deadline.
        while (std::chrono::steady_clock::now() < end) {
            if (auto r = client->Get("/api/sample"); r && r->status == 200) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "no sample within 10 s";
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(service->port()); }
    std::string bearer() const { return "Bearer " + service->token(); }

    // The result is false when no HTTP response came back at all, so callers assert it before they
    // read the status.
    httplib::Result post(const std::string& path, const std::string& body,
                         httplib::Headers headers) {
        return client->Post(path.c_str(), headers, body, "application/x-www-form-urlencoded");
    }

    // Sends raw bytes and returns the status line of the answer.
    std::string raw(const std::string& request) {
        // A plain socket sends bytes that the HTTP client would not produce, such as a request
        // without a Host header.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(service->port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{5, 0};
        // Without this limit a server that never answers would hang the test; with it the read
        // fails after 5 s and the answer stays empty.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            (void)!write(fd, request.data(), request.size());
            char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        // One read is enough as only the first line is wanted. Without a line end, find gives npos
        // and substr returns all that came, or an empty string.
        return answer.substr(0, answer.find("\r\n"));
    }

    // Members are destroyed in reverse order, so the service goes before the server object its
    // opener points it to.
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
    std::unique_ptr<Service> service;
    std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(HttpTest, ServesThePageItsFilesMetricsAndApi) {
    start(false);
    const auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/assets/dashboard.js"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    const auto chart = client->Get("/assets/dygraph.min.js");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->status, 200);
    EXPECT_GT(chart->body.size(), 100000u) << "the charting library is built in";
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    // The text stops after 3.30, so further digits in the reading still match.
    EXPECT_NE(
        metrics->body.find(
            R"(ravlon_vout_volts{adapter="sim",address="0x58",page="1",command="READ_VOUT"} 3.30)"),
        std::string::npos);
    const auto history = client->Get("/api/history");
    ASSERT_TRUE(history);
    EXPECT_NE(history->body.find(R"("sim/0x5a/0/READ_IOUT":8)"), std::string::npos);
    const auto missing = client->Get("/nothing/here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not found: /nothing/here\n");
}

TEST_F(HttpTest, TheEventStreamPushesEachPoll) {
    start(false);
    std::string received;
    int events = 0;
    // Get blocks while the stream runs; returning false from the receiver ends it.
    client->Get("/api/events", [&](const char* data, std::size_t size) {
        received.append(data, size);
        // A chunk may end inside an event, so the text is kept until the rest arrives. Erasing
        // through the first letter of a match leaves "vent: sample", which cannot be counted
        // again.
        for (std::size_t at = 0; (at = received.find("event: sample\n")) != std::string::npos;) {
            received.erase(0, at + 1);
            ++events;
        }
        return events < 3;  // three polls, then hang up
    });
    EXPECT_EQ(events, 3);
}

TEST_F(HttpTest, WritesAreRefusedWhenOff) {
    start(false);
    const auto r =
        post("/api/write/operation", "address=0x58&state=off", {{"Authorization", "Bearer x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("--allow-writes"), std::string::npos);
    // The register still holds 0x80; an accepted "off" would have made it 0x00.
    EXPECT_EQ(sim->pmbusDevice(0xB0)->value(0x01, 0), std::optional<std::uint16_t>(0x80));
}

TEST_F(HttpTest, WritesNeedPostTheTokenOurHostAndOurOrigin) {
    start(true);
    const std::string body = "address=0x58&page=0&state=off";
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    // Each case breaks one rule only: the last two carry the right token, so their 403 can come
    // only from the Origin or the Host.
    const std::vector<Case> cases = {
        {"no token", {}, 401},
        {"wrong token", {{"Authorization", "Bearer 0000000000000000"}}, 401},
        {"foreign Origin", {{"Authorization", bearer()}, {"Origin", "http://evil.example"}}, 403},
        {"rebound Host",
         {{"Authorization", bearer()}, {"Host", "evil.example:" + std::to_string(service->port())}},
         403},
    };
    for (const Case& c : cases) {
        const auto r = post("/api/write/operation", body, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_FALSE(r->body.empty()) << c.what;
    }
    EXPECT_EQ(sim->pmbusDevice(0xB0)->value(0x01, 0), std::optional<std::uint16_t>(0x80))
        << "nothing written";

    // The token is valid here, so the method alone is what gets refused.
    const auto get =
        client->Get("/api/write/operation?address=0x58&state=off", {{"Authorization", bearer()}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);

    const auto done = post("/api/write/operation", body,
                           {{"Authorization", bearer()}, {"Origin", "http://" + host()}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(sim->pmbusDevice(0xB0)->value(0x01, 0), std::optional<std::uint16_t>(0x00));
    // No Origin is sent this time: a request without one is accepted on its token.
    const auto vout =
        post("/api/write/vout", "address=0x5A&page=1&volts=1.75", {{"Authorization", bearer()}});
    ASSERT_TRUE(vout);
    EXPECT_EQ(vout->status, 200) << vout->body;
    EXPECT_NEAR(*sim->pmbusDevice(0xB4)->linear16(0x21, 1), 1.75, 0.001);
}

TEST_F(HttpTest, BadRequestsGetA4xxWithAMessageAndTheServerGoesOn) {
    start(true);
    const httplib::Headers auth{{"Authorization", bearer()}};
    struct Case {
        std::string path;
        std::string body;
        int status;
    };
    // All of these carry a valid token, so the status tells of the content. Address 0x80 is one
    // past 0x7F, the highest 7-bit address.
    const std::vector<Case> cases = {
        {"/api/write/launch", "address=0x58", 404},
        {"/api/write/operation", "state=off", 400},
        {"/api/write/operation", "address=0x80&state=off", 400},
        {"/api/write/operation", "address=0x58&state=maybe", 400},
        {"/api/write/vout", "address=0x58&volts=lots", 400},
        {"/api/write/vout", "address=0x58&page=99&volts=1", 400},
        {"/api/write/vout", "address=0x58&volts=" + std::string(8000, '1'), 413},
    };
    for (const Case& c : cases) {
        const auto r = post(c.path, c.body, auth);
        ASSERT_TRUE(r) << c.path << " " << c.body.substr(0, 40);
        EXPECT_EQ(r->status, c.status) << c.path << " " << c.body.substr(0, 40) << ": " << r->body;
        EXPECT_FALSE(r->body.empty());
    }
    EXPECT_EQ(raw("BLAH\r\n\r\n"), "HTTP/1.1 400 Bad Request");
    // Twelve characters cover "HTTP/1.1 414" and leave the reason phrase out of the comparison.
    EXPECT_EQ(raw("GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")
                  .substr(0, 12),
              "HTTP/1.1 414");
    EXPECT_EQ(raw("GET /metrics HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request") << "no Host";
    const auto still = client->Get("/api/sample");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

TEST_F(HttpTest, EventStreamsAreLimited) {
    start(false);
    // Eight streams held open by clients that never read further.
    std::vector<std::unique_ptr<httplib::Client>> holders;
    std::vector<std::thread> threads;
    std::atomic<int> open{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<httplib::Client>("127.0.0.1", service->port()));
        // The client pointer is captured by value because holders.back() changes with each turn;
        // the clients themselves stay put when the vector grows.
        threads.emplace_back([&, c = holders.back().get()] {
            bool counted = false;
            c->Get("/api/events", [&](const char*, std::size_t) {
                // Counts a stream once, at its first data, so open reaches 8 only when all eight
                // are really running.
                if (!counted) ++open;
                counted = true;
                return !release;
            });
        });
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (open < 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    // The ninth request proves the limit only if the eight places are taken before it is sent.
    ASSERT_EQ(open, 8);
    const auto ninth = client->Get("/api/events");
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ninth->status, 503);
    // Other requests are still served.
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    // Each receiver sees the flag at its next chunk and hangs up, which lets the joins below
    // finish.
    release = true;
    for (std::thread& t : threads) t.join();
}
