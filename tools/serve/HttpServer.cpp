#include "HttpServer.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Assets.h"
#include "Exports.h"
#include "Views.h"

namespace Korvane::Ravlon::serve {

namespace {

constexpr std::size_t kLongestRequestBody = 4096;
constexpr std::chrono::seconds kStreamHeartbeat{15};
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 2;

// Set while a connection is served on the accepting thread because every
// worker is busy and the waiting line is full: it gets a 503 at once.
thread_local bool turnedAway = false;

// A fixed set of workers with a bounded waiting line. Beyond that line the
// accepting thread answers the connection itself with a 503, which also
// holds further accepts back, so that no queue grows without bound.
class BoundedWorkers : public httplib::TaskQueue {
public:
    BoundedWorkers(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            if (jobs_.size() < waiting_) {
                jobs_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        turnedAway = true;
        job();
        turnedAway = false;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::size_t waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

void reply(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

std::string sseEvent(std::string_view name, const std::string& json) {
    // The JSON is one line (its trailing newline ends the data field).
    return "event: " + std::string(name) + "\ndata: " + json + "\n";
}

}  // namespace

struct HttpServer::Impl {
    Impl(HttpSettings s, AccessPolicy p, SampleStore& st, Poller& po)
        : settings(std::move(s)), policy(std::move(p)), store(st), poller(po) {}

    void configure();
    void routeStatic();
    void routeApi();
    void routeExports();
    void routeWrites();
    void streamEvents(httplib::Response& res);
    httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res);

    HttpSettings settings;
    AccessPolicy policy;
    SampleStore& store;
    Poller& poller;
    httplib::Server server;
    std::atomic<std::size_t> openStreams{0};
};

void HttpServer::Impl::configure() {
    const std::size_t workers = settings.workers;
    const std::size_t waiting = settings.waitingConnections;
    server.new_task_queue = [workers, waiting] { return new BoundedWorkers(workers, waiting); };
    server.set_payload_max_length(kLongestRequestBody);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kReadTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                 "frame-ancestors 'none'"}});
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const std::string what = res.status == 404   ? "not found: " + req.path
                                 : res.status == 413 ? "request too large"
                                 : res.status == 414 ? "request URI too long"
                                                     : "bad request";
        reply(res, res.status, what);
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            reply(res, 500, "internal error");
        });
    routeStatic();
    routeApi();
    routeWrites();
}

httplib::Server::HandlerResponse HttpServer::Impl::screen(const httplib::Request& req,
                                                          httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (turnedAway) {
        res.set_header("Retry-After", "1");
        res.set_header("Connection", "close");
        reply(res, 503, "too many clients; try again");
        return R::Handled;
    }
    if (auto refusal = policy.checkHost(req.get_header_value("Host"))) {
        reply(res, refusal->status, refusal->message);
        return R::Handled;
    }
    return R::Unhandled;
}

void HttpServer::Impl::routeStatic() {
    for (const Asset& asset : embeddedAssets()) {
        server.Get(std::string(asset.path), [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_content(asset.body.data(), asset.body.size(), std::string(asset.contentType).c_str());
        });
    }
}

void HttpServer::Impl::routeApi() {
    const auto latest = [this](httplib::Response& res) {
        SnapshotPtr s = store.latest();
        if (!s) reply(res, 503, "no poll has finished yet; try again");
        return s;
    };
    server.Get("/metrics", [latest](const httplib::Request&, httplib::Response& res) {
        if (SnapshotPtr s = latest(res)) {
            res.set_content(prometheusText(*s), "text/plain; version=0.0.4; charset=utf-8");
        }
    });
    server.Get("/api/sample", [latest](const httplib::Request&, httplib::Response& res) {
        if (SnapshotPtr s = latest(res)) res.set_content(sampleJson(*s), "application/json");
    });
    server.Get("/api/history", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(historyJson(store.history(), store.capacity(), settings.intervalSeconds), "application/json");
    });
    routeExports();
    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        streamEvents(res);
    });
}

// The window and the event log to keep: CSV and text files, and the events
// as JSON for the page's log.
void HttpServer::Impl::routeExports() {
    server.Get("/api/history.csv", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"ravlon-history.csv\"");
        res.set_content(historyCsv(store.history()), "text/csv; charset=utf-8");
    });
    server.Get("/api/events.log", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(eventsText(store.events()), "text/plain; charset=utf-8");
    });
    server.Get("/api/events.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(eventsJson(store.events()), "application/json");
    });
}

void HttpServer::Impl::streamEvents(httplib::Response& res) {
    if (openStreams.fetch_add(1) >= settings.streams) {
        openStreams.fetch_sub(1);
        res.set_header("Retry-After", "5");
        reply(res, 503, "too many event streams open; try again");
        return;
    }
    struct Stream {
        std::uint64_t seen = 0;
        bool greeted = false;
        std::chrono::steady_clock::time_point end;
    };
    auto stream = std::make_shared<Stream>();
    stream->end = std::chrono::steady_clock::now() + settings.streamLifetime;
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            std::string text;
            if (!stream->greeted) {
                stream->greeted = true;
                text = "retry: 2000\n\n";
            }
            const auto now = std::chrono::steady_clock::now();
            if (store.closed() || now >= stream->end) {
                sink.done();
                return true;
            }
            const auto wait = std::min<std::chrono::steady_clock::duration>(kStreamHeartbeat, stream->end - now);
            if (SnapshotPtr s = store.waitNewer(stream->seen, std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
                stream->seen = s->sequence;
                text += sseEvent("sample", sampleJson(*s)) + "\n";
            } else {
                text += ": still here\n\n";
            }
            return sink.write(text.data(), text.size());
        },
        [this](bool) { openStreams.fetch_sub(1); });
}

void HttpServer::Impl::routeWrites() {
    server.Post(R"(/api/write/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = policy.checkWrite(req.get_header_value("Host"), req.get_header_value("Origin"),
                                             req.get_header_value("Authorization"))) {
            if (refusal->status == 401) res.set_header("WWW-Authenticate", "Bearer");
            reply(res, refusal->status, refusal->message);
            return;
        }
        const auto action = writeActionNamed(req.matches[1].str());
        if (!action) {
            reply(res, 404, "no such write: " + req.matches[1].str() + " (vout, clear-faults, operation, margin)");
            return;
        }
        const auto field = [&req](const char* name) -> std::optional<std::string> {
            if (!req.has_param(name)) return std::nullopt;
            return req.get_param_value(name);
        };
        const char* valueName = *action == WriteAction::VoutCommand ? "volts" : "state";
        std::string error;
        const auto request = parseWriteFields(*action, field("address"), field("page"), field(valueName), error);
        if (!request) {
            reply(res, 400, error);
            return;
        }
        std::future<WriteOutcome> outcome = poller.submit(*request);
        if (outcome.wait_for(settings.writeTimeout) != std::future_status::ready) {
            reply(res, 504, "the write did not finish in time (is the adapter connected?)");
            return;
        }
        const WriteOutcome o = outcome.get();
        reply(res, o.httpStatus, o.message);
    });
    // A write asked for with another method learns which one it needs.
    server.Get(R"(/api/write/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "POST");
        reply(res, 405, "writes need POST");
    });
}

HttpServer::HttpServer(HttpSettings settings, AccessPolicy policy, SampleStore& store, Poller& poller)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(policy), store, poller)) {
    impl_->configure();
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(std::string& error) {
    Impl& i = *impl_;
    if (i.settings.port == 0) {
        port_ = i.server.bind_to_any_port(i.settings.host);
    } else if (i.server.bind_to_port(i.settings.host, i.settings.port)) {
        port_ = i.settings.port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + i.settings.host + ":" + std::to_string(i.settings.port) +
                " (address in use, or not this machine's)";
        return false;
    }
    i.policy.setPort(port_);
    return true;
}

bool HttpServer::serve() {
    serving_ = true;
    const bool ok = !stopRequested_ && impl_->server.listen_after_bind();
    serving_ = false;
    return ok;
}

void HttpServer::stop() {
    stopRequested_ = true;
    impl_->store.close();
    // A serve() that has begun but is not listening yet would miss the stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (serving_ && !impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->server.stop();
}

}  // namespace Korvane::Ravlon::serve
