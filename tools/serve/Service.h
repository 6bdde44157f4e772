// `ravlon serve` as one object: a poller and a sample store per adapter and
// the HTTP server over them all, started and stopped together.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer.h"
#include "Poller.h"
#include "SampleStore.h"
#include "ServeOptions.h"

namespace Korvane::Ravlon::serve {

// One adapter to serve: how it is opened, and its label.
struct AdapterToServe {
    AdapterOpener opener;
    std::string name;
    bool nameBySerial = false;  // see PollSettings
};

class Service {
public:
    // Each adapter polled on a thread of its own.
    Service(const ServePlan& plan, std::vector<AdapterToServe> adapters,
            std::function<void()> afterPoll = {});
    Service(const ServePlan& plan, AdapterOpener opener, std::string adapterName,
            std::function<void()> afterPoll = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Reads or makes the token, binds, starts polling and serving; false with
    // `error` filled in (and listenFailed() telling why).
    bool start(std::string& error);
    // After a failed start: true when the address could not be listened on
    // (in use, or not this machine's), false when the token was refused.
    bool listenFailed() const { return listenFailed_; }
    // The address to open in a browser, and the token of writes (empty when
    // writes are off).
    std::string url() const;
    int port() const { return http_ ? http_->port() : 0; }
    const std::string& token() const { return token_; }
    // What the tool prints at start: where to look, and how to write.
    void announce(std::ostream& out) const;
    void stop();

private:
    ServePlan plan_;
    std::vector<AdapterToServe> adapters_;
    std::function<void()> afterPoll_;
    std::string token_;
    bool listenFailed_ = false;
    std::vector<std::unique_ptr<SampleStore>> stores_;
    std::vector<std::unique_ptr<Poller>> pollers_;
    std::unique_ptr<HttpServer> http_;
    std::thread serving_;
};

}  // namespace Korvane::Ravlon::serve
