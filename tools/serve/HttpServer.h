// The HTTP side: an event-driven server on a few threads, so that clients
// that are slow, hostile or gone cost a little memory each and never hold up
// another client, the poller or the server's end. Every request has a
// deadline for its headers and one for its body, and limits on its request
// line, headers and body that are enforced while reading.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "AccessPolicy.h"
#include "AdapterSet.h"
#include "Poller.h"
#include "SampleStore.h"

namespace Korvane::Ravlon::serve {

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    double intervalSeconds = 1;
    std::size_t threads = 4;                        // threads serving every connection
    std::size_t connections = 1024;                 // open at once; more get a 503
    std::size_t streams = 8;                        // event streams open at once
    std::chrono::seconds streamLifetime{600};       // then the browser reconnects
    std::chrono::milliseconds writeTimeout{10000};  // a write that waits longer fails
    std::chrono::milliseconds headerDeadline{
        10000};  // request line and headers, from the first byte
    std::chrono::milliseconds bodyDeadline{10000};
    std::chrono::milliseconds replyDeadline{30000};  // to send one reply
};

class HttpServer {
public:
    HttpServer(HttpSettings settings, AccessPolicy policy, AdapterSet adapters);
    // One adapter.
    HttpServer(HttpSettings settings, AccessPolicy policy, SampleStore& store, Poller& poller);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; false with `error` filled in.
    bool bind(std::string& error);
    int port() const { return port_; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // Any thread (not a signal handler): answers every write still waiting
    // with a 503, ends every event stream and connection, and ends serve().
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace Korvane::Ravlon::serve
