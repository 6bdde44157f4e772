// The HTTP side: the page and its files, /metrics, /api/... and the event
// stream, behind the access policy and the request and client limits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "AccessPolicy.h"
#include "Poller.h"
#include "SampleStore.h"

namespace Korvane::Ravlon::serve {

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    double intervalSeconds = 1;
    std::size_t workers = 16;                        // requests served at once
    std::size_t waitingConnections = 32;             // accepted, waiting for a worker
    std::size_t streams = 8;                         // event streams open at once
    std::chrono::seconds streamLifetime{600};        // then the browser reconnects
    std::chrono::milliseconds writeTimeout{10000};   // a write that waits longer fails
};

class HttpServer {
public:
    HttpServer(HttpSettings settings, AccessPolicy policy, SampleStore& store, Poller& poller);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; false with `error` filled in.
    bool bind(std::string& error);
    int port() const { return port_; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // Any thread (not a signal handler): ends serve() and every event stream.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> serving_{false};
};

}  // namespace Korvane::Ravlon::serve
