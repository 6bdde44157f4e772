#include "HttpServer.h"

// Before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
// (which breaks the build with some standard libraries, mingw-w64's among them).
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "HttpMessages.h"
#include "Routes.h"
#include "ServeRoutes.h"
#include "Views.h"

namespace Korvane::Ravlon::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLongestHeader = 8192;  // the request line and every header together
constexpr std::size_t kLongestTarget = 4096;
constexpr std::size_t kMostHeaders = 100;
constexpr std::size_t kLongestBody = 4096;  // after chunks are put together
// What a connection reads ahead: one request's headers and a body's chunks,
// and the start of a pipelined request after it.
constexpr std::size_t kReadBuffer = 2 * kLongestHeader;
constexpr std::chrono::seconds kStreamHeartbeat{15};
constexpr std::chrono::milliseconds kStreamCheck{100};
// After an answer that ends the connection, what the client still sends is
// read and dropped for a while (this long, this much at most), so that it
// reads the answer instead of a reset.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kLingerBytes = 4 << 20;
constexpr std::chrono::milliseconds kStopGrace{1500};
constexpr std::chrono::milliseconds kAcceptRetry{50};

constexpr std::pair<const char*, const char*> kCommonHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
    {"Content-Security-Policy",
     "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
    // Ranges are not served: a reply is never larger than what it shows.
    {"Accept-Ranges", "none"},
};

std::string sseEvent(std::string_view name, const std::string& json) {
    // The JSON is one line; the blank line ends the event.
    return "event: " + std::string(name) + "\ndata: " + json + "\n\n";
}

std::string limitText(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

class Connection;

struct HttpServer::Impl {
    Impl(HttpSettings s, AccessPolicy p, AdapterSet a)
        : settings(std::move(s)), policy(std::move(p)), adapters(std::move(a)) {
        addServeRoutes(routes, {settings, policy, adapters});
    }

    void acceptNext();
    void admit(tcp::socket socket);
    void stop();

    HttpSettings settings;
    AccessPolicy policy;
    AdapterSet adapters;
    RouteTable routes;

    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};
    std::atomic<bool> stopping{false};
    std::mutex openMutex;  // guards open
    std::unordered_set<Connection*> open;

    // Destroyed before what the connections' destructors touch above.
    asio::io_context io;
    tcp::acceptor acceptor{asio::make_strand(io)};
    asio::steady_timer acceptRetry{acceptor.get_executor()};
};

// One client connection, served on its own strand: requests one after the
// other (pipelined ones in order), each under its deadlines and limits.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HttpServer::Impl& server)
        : stream_(std::move(socket)),
          server_(server),
          buffer_(kReadBuffer),
          timer_(stream_.get_executor()) {
        ++server_.connections;
        std::lock_guard lock(server_.openMutex);
        server_.open.insert(this);
    }

    ~Connection() {
        if (streaming_) --server_.streams;
        {
            std::lock_guard lock(server_.openMutex);
            server_.open.erase(this);
        }
        --server_.connections;
    }

    void start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
    }

    // The server stops: a write still waiting is answered with a 503 (or,
    // when it has begun, with its outcome); anything else ends now.
    void stop() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            if (self->waiting_) {
                self->giveUp(
                    textReply(503, "the server is stopping; the write was not carried out"));
            } else {
                self->closeNow();
            }
        });
    }

private:
    void readHeader() {
        parser_.emplace();
        parser_->header_limit(kLongestHeader);
        parser_->body_limit(kLongestBody);
        stream_.expires_after(server_.settings.headerDeadline);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    // A failed read: a request that broke a limit or the syntax gets its
    // 4xx; a timeout (the stream is closed already) or a socket error ends
    // the connection.
    void onReadError(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            // The parser has the target once the request line is complete.
            if (parser_->get().target().empty()) {
                return refuse(414, "the request line is longer than " + limitText(kLongestHeader));
            }
            return refuse(431,
                          "the request's headers are longer than " + limitText(kLongestHeader));
        }
        if (ec == http::error::body_limit) {
            return refuse(413, "the request body is longer than " + limitText(kLongestBody));
        }
        if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(400, "bad request: " + ec.message());
        }
        closeNow();
    }

    void onHeader(beast::error_code ec) {
        if (ec) return onReadError(ec);
        const auto& req = parser_->get();
        if (req.target().size() > kLongestTarget) {
            return refuse(414, "the request target is longer than " + limitText(kLongestTarget));
        }
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kMostHeaders) {
            return refuse(431,
                          "the request has more than " + std::to_string(kMostHeaders) + " headers");
        }
        if (req.count(http::field::host) > 1)
            return refuse(400, "the request has more than one Host header");
        if (parser_->is_done()) return dispatch();
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                                         if (e) return self->closeNow();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody() {
        stream_.expires_after(server_.settings.bodyDeadline);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->onReadError(ec);
                             self->dispatch();
                         });
    }

    void takeRequest() {
        auto& req = parser_->get();
        request_ = Request{};
        request_.method = std::string(req.method_string());
        const std::string_view target(req.target().data(), req.target().size());
        const std::size_t question = target.find('?');
        request_.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos)
            request_.query = std::string(target.substr(question + 1));
        for (const auto& f : req)
            request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        request_.body = std::move(req.body());
        head_ = req.method() == http::verb::head;
        version_ = req.version();
        keepAlive_ = req.keep_alive();
    }

    void dispatch() {
        stream_.expires_never();
        takeRequest();
        if (auto refusal = server_.policy.checkHost(request_.header("Host"))) {
            return send(textReply(refusal->status, refusal->message));
        }
        const RouteTable::Match match = server_.routes.find(request_.method, request_.path);
        if (!match.route) {
            if (match.status != 405) return send(textReply(404, "not found: " + request_.path));
            Reply r = textReply(405, request_.method + " is not allowed on " + request_.path +
                                         "; use " + match.allow);
            r.headers.emplace_back("Allow", match.allow);
            return send(std::move(r));
        }
        try {
            switch (match.route->kind) {
                case RouteTable::Route::Kind::Read: return send(match.route->read(request_));
                case RouteTable::Route::Kind::Events: return startEvents();
                case RouteTable::Route::Kind::Write: {
                    request_.matches = {match.name};
                    Started started = match.route->write(request_, answerer());
                    if (started.now) return send(std::move(*started.now));
                    return waitFor(std::move(started.later));
                }
            }
        } catch (const std::exception&) {
            return send(textReply(500, "internal error"));
        }
    }

    // Posts a deferred reply back onto this connection's strand, from any
    // thread; dropped when the connection is gone.
    Answer answerer() {
        return [weak = weak_from_this(), executor = stream_.get_executor()](Reply r) {
            asio::post(executor, [weak, r = std::move(r)]() mutable {
                if (auto self = weak.lock()) self->answered(std::move(r));
            });
        };
    }

    void waitFor(Deferred deferred) {
        deferred_ = std::move(deferred);
        waiting_ = true;
        timer_.expires_after(deferred_.timeout);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->giveUp(std::move(self->deferred_.late));
        });
        watchClient();
    }

    // While a reply is deferred: a client that hangs up gives up its work;
    // what a pipelining client sends meanwhile is kept for later. A wake-up
    // with nothing to read (readiness already used up) just watches on.
    void watchClient() {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](
                                                                beast::error_code ec) {
            if (!self->waiting_) return;
            if (ec) return self->clientGone();
            const std::size_t room = self->buffer_.max_size() - self->buffer_.size();
            if (room == 0) return;
            auto& socket = self->stream_.socket();
            beast::error_code e;
            socket.non_blocking(true, e);
            const std::size_t n =
                e ? 0
                  : socket.read_some(self->buffer_.prepare(std::min<std::size_t>(room, 4096)), e);
            if (e == asio::error::would_block || e == asio::error::try_again)
                return self->watchClient();
            if (e) return self->clientGone();
            self->buffer_.commit(n);
            self->watchClient();
        });
    }

    void clientGone() {
        if (deferred_.cancel && deferred_.cancel()) {
            waiting_ = false;
            timer_.cancel();
            closeNow();
        }
    }

    // The deferred work did not answer in time (or the server stops): the
    // client gets `reply` when the work could be dropped; otherwise the
    // work's own answer follows.
    void giveUp(Reply reply) {
        if (!waiting_) return;
        if (deferred_.cancel && !deferred_.cancel()) return;
        waiting_ = false;
        timer_.cancel();
        send(std::move(reply), server_.stopping);
    }

    void answered(Reply reply) {
        if (!waiting_) return;
        waiting_ = false;
        timer_.cancel();
        beast::error_code ignored;
        stream_.socket().cancel(ignored);  // the watch of the client
        send(std::move(reply));
    }

    void refuse(int status, std::string message) {
        head_ = false;
        version_ = 11;
        send(textReply(status, std::move(message)), true);
    }

    void send(Reply reply, bool close = false) {
        reply_ = std::move(reply);
        closing_ = close || !keepAlive_ || server_.stopping;
        auto& res = response_.emplace(static_cast<http::status>(reply_.status), version_);
        res.set(http::field::content_type, reply_.contentType);
        for (const auto& [name, value] : kCommonHeaders) res.set(name, value);
        for (const auto& [name, value] : reply_.headers) res.set(name, value);
        const std::string_view content = reply_.content();
        if (head_) {
            res.content_length(content.size());
        } else {
            res.body() = {content.data(), content.size()};
            res.prepare_payload();
        }
        res.keep_alive(!closing_);
        stream_.expires_after(server_.settings.replyDeadline);
        http::async_write(stream_, res,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->closeNow();
                              self->response_.reset();
                              self->reply_ = {};
                              if (self->closing_) return self->linger();
                              self->readHeader();
                          });
    }

    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLinger);
        drain(kLingerBytes);
    }

    void drain(std::size_t left) {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), left](
                                                            beast::error_code ec, std::size_t n) {
            if (ec || n >= left) return self->closeNow();
            self->drain(left - n);
        });
    }

    void closeNow() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    // The event stream: a header, then an event per poll and a comment
    // every while, until the stream's lifetime ends or the server stops.
    // The body ends with the connection.
    void startEvents() {
        if (server_.streams.fetch_add(1) >= server_.settings.streams) {
            --server_.streams;
            Reply r = textReply(503, "too many event streams open; try again");
            r.headers.emplace_back("Retry-After", "5");
            return send(std::move(r));
        }
        streaming_ = true;
        const auto now = Clock::now();
        streamEnd_ = now + server_.settings.streamLifetime;
        nextBeat_ = now + kStreamHeartbeat;
        text_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Accel-Buffering: no\r\n";
        for (const auto& [name, value] : kCommonHeaders)
            text_ += std::string(name) + ": " + value + "\r\n";
        text_ += "Connection: close\r\n\r\n";
        if (head_) {
            streamEnd_ = now;
        } else {
            text_ += "retry: 2000\n\n";
        }
        writeEvent();
    }

    void writeEvent() {
        stream_.expires_after(server_.settings.replyDeadline);
        asio::async_write(stream_, asio::buffer(text_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->closeNow();
                              self->nextEvent();
                          });
    }

    void nextEvent() {
        stream_.expires_never();
        const auto now = Clock::now();
        if (server_.adapters.closed() || now >= streamEnd_) return linger();
        if (const std::uint64_t generation = server_.adapters.generation(); generation > seen_) {
            seen_ = generation;
            text_ = sseEvent("sample", sampleJson(server_.adapters.latest()));
            return writeEvent();
        }
        if (now >= nextBeat_) {
            nextBeat_ = now + kStreamHeartbeat;
            text_ = ": still here\n\n";
            return writeEvent();
        }
        timer_.expires_after(kStreamCheck);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->nextEvent();
        });
    }

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    beast::flat_buffer buffer_;
    asio::steady_timer timer_;  // a deferred reply's timeout, the event stream's next look
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    bool head_ = false;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    Reply reply_;  // kept while it is sent: the response's body points into it
    std::optional<http::response<http::span_body<const char>>> response_;
    bool closing_ = false;
    Deferred deferred_;
    bool waiting_ = false;
    bool streaming_ = false;
    std::uint64_t seen_ = 0;
    Clock::time_point streamEnd_{};
    Clock::time_point nextBeat_{};
    std::string text_;
    std::array<char, 4096> scratch_{};
};

void HttpServer::Impl::acceptNext() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (stopping || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory for a moment: try again shortly
            // rather than spin.
            acceptRetry.expires_after(kAcceptRetry);
            acceptRetry.async_wait([this](beast::error_code e) {
                if (!e) acceptNext();
            });
            return;
        }
        admit(std::move(socket));
        acceptNext();
    });
}

void HttpServer::Impl::admit(tcp::socket socket) {
    if (connections < settings.connections) {
        std::make_shared<Connection>(std::move(socket), *this)->start();
        return;
    }
    // Too many open: a short 503 sent without waiting, then the connection ends.
    static const std::string kBusy = [] {
        const std::string message = "too many clients; try again\n";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; "
               "charset=utf-8\r\nRetry-After: 1\r\n"
               "Connection: close\r\nContent-Length: " +
               std::to_string(message.size()) + "\r\n\r\n" + message;
    }();
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void HttpServer::Impl::stop() {
    if (stopping.exchange(true)) return;
    adapters.close();
    asio::post(acceptor.get_executor(), [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
        acceptRetry.cancel();
    });
    std::vector<std::shared_ptr<Connection>> alive;
    {
        std::lock_guard lock(openMutex);
        for (Connection* c : open) {
            if (auto a = c->weak_from_this().lock()) alive.push_back(std::move(a));
        }
    }
    // Outside the lock: the last reference may end a connection, whose
    // destructor takes it.
    for (auto& c : alive) c->stop();
    alive.clear();
    // Writes answered with their 503 go out; then whatever is left ends.
    const auto end = Clock::now() + kStopGrace;
    while (connections > 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    io.stop();
}

HttpServer::HttpServer(HttpSettings settings, AccessPolicy policy, AdapterSet adapters)
    : impl_(std::make_shared<Impl>(std::move(settings), std::move(policy), std::move(adapters))) {}

HttpServer::HttpServer(HttpSettings settings, AccessPolicy policy, SampleStore& store,
                       Poller& poller)
    : HttpServer(std::move(settings), std::move(policy), AdapterSet(store, poller)) {}

// stop() does not wait for serve() to return, so a thread inside serve() must have left it before
// the object is destroyed.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(std::string& error) {
    Impl& i = *impl_;
    const std::string host = i.settings.host == "localhost" ? "127.0.0.1" : i.settings.host;
    const bool v6 = host.find(':') != std::string::npos;
    const std::string where =
        (v6 ? "[" + host + "]" : host) + ":" + std::to_string(i.settings.port);
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        error = "cannot listen on " + where + ": not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(i.settings.port));
    i.acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted server bind while old connections linger in
    // TIME_WAIT; never a port another server listens on (no SO_REUSEPORT).
    if (!ec) i.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) i.acceptor.bind(endpoint, ec);
    if (!ec) i.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + where + ": " + ec.message();
        beast::error_code ignored;
        i.acceptor.close(ignored);
        port_ = -1;
        return false;
    }
    port_ = i.acceptor.local_endpoint().port();
    i.policy.setPort(port_);
    return true;
}

bool HttpServer::serve() {
    Impl& i = *impl_;
    if (i.stopping || !i.acceptor.is_open()) return false;
    i.acceptNext();
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < i.settings.threads; ++t) threads.emplace_back([&i] { i.io.run(); });
    i.io.run();
    for (std::thread& t : threads) t.join();
    return true;
}

void HttpServer::stop() { impl_->stop(); }

}  // namespace Korvane::Ravlon::serve
