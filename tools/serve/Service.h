// `ravlon serve` as one object: the poller, the sample store and the HTTP
// server, started and stopped together.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "HttpServer.h"
#include "Poller.h"
#include "SampleStore.h"
#include "ServeOptions.h"

namespace Korvane::Ravlon::serve {

class Service {
public:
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
    AdapterOpener opener_;
    std::string adapterName_;
    std::function<void()> afterPoll_;
    std::string token_;
    bool listenFailed_ = false;
    std::unique_ptr<SampleStore> store_;
    std::unique_ptr<Poller> poller_;
    std::unique_ptr<HttpServer> http_;
    std::thread serving_;
};

}  // namespace Korvane::Ravlon::serve
