#include "Service.h"

#include "Errors.h"

namespace Korvane::Ravlon::serve {

Service::Service(const ServePlan& plan, AdapterOpener opener, std::string adapterName,
                 std::function<void()> afterPoll)
    : plan_(plan),
      opener_(std::move(opener)),
      adapterName_(std::move(adapterName)),
      afterPoll_(std::move(afterPoll)) {}

Service::~Service() { stop(); }

bool Service::start(std::string& error) {
    if (plan_.writes) {
        if (plan_.tokenFile.empty()) {
            token_ = newToken();
        } else if (auto token = readTokenFile(plan_.tokenFile, error)) {
            token_ = *token;
        } else {
            return false;
        }
    }
    store_ = std::make_unique<SampleStore>(plan_.historyLength);
    PollSettings poll;
    poll.interval = plan_.interval;
    poll.addresses = plan_.addresses;
    poll.adapterName = adapterName_;
    poll.writes = plan_.writes;
    poll.afterPoll = afterPoll_;
    poll.report = [](const std::string& line) { cli::reportError(line); };
    poller_ = std::make_unique<Poller>(std::move(poll), opener_, *store_);
    HttpSettings http;
    http.host = plan_.host;
    http.port = plan_.port;
    http.intervalSeconds = std::chrono::duration<double>(plan_.interval).count();
    AccessPolicy policy(plan_.port, plan_.allowHosts, plan_.writes, token_);
    http_ = std::make_unique<HttpServer>(http, std::move(policy), *store_, *poller_);
    if (!http_->bind(error)) {
        listenFailed_ = true;
        return false;
    }
    poller_->start();
    serving_ = std::thread([this] { http_->serve(); });
    return true;
}

std::string Service::url() const {
    const bool v6 = plan_.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + plan_.host + "]" : plan_.host) + ":" + std::to_string(port()) +
           "/";
}

void Service::announce(std::ostream& out) const {
    out << "ravlon serve: listening on " << url() << " (polling every "
        << std::chrono::duration<double>(plan_.interval).count() << " s)\n";
    out << "  metrics: " << url() << "metrics   API: " << url() << "api/sample, " << url()
        << "api/history\n";
    if (plan_.writes && !plan_.tokenFile.empty()) {
        // A token the user keeps in a file is not repeated on the terminal.
        out << "  writes allowed with the token in " << plan_.tokenFile
            << "\n  page with writes: " << url() << "#token=TOKEN\n";
    } else if (plan_.writes) {
        out << "  writes allowed with the token " << token_ << "\n  page with writes: " << url()
            << "#token=" << token_ << '\n';
    } else {
        out << "  read-only (start with --allow-writes to allow writes)\n";
    }
    out.flush();
}

void Service::stop() {
    if (http_) http_->stop();
    if (serving_.joinable()) serving_.join();
    if (poller_) poller_->stop();
}

}  // namespace Korvane::Ravlon::serve
