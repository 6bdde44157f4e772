/*
 * Builds a store and a poller per adapter, puts one HTTP server over them and runs it on a thread
 * of its own. start() settles the token, creates the objects, binds the port and only then starts
 * the threads. stop() takes them down in the opposite order, server first, and the destructor
 * calls it as well.
 */
#include "Service.h"

#include "Errors.h"

namespace Korvane::Ravlon::serve {

Service::Service(const ServePlan& plan, std::vector<AdapterToServe> adapters,
                 std::function<void()> afterPoll)
    : plan_(plan), adapters_(std::move(adapters)), afterPoll_(std::move(afterPoll)) {}

// Delegates with a list of one adapter, whose nameBySerial keeps its default of false.
Service::Service(const ServePlan& plan, AdapterOpener opener, std::string adapterName,
                 std::function<void()> afterPoll)
    : Service(plan, {{std::move(opener), std::move(adapterName)}}, std::move(afterPoll)) {}

Service::~Service() { stop(); }

bool Service::start(std::string& error) {
    // With writes off, token_ stays empty. A token file that cannot be used ends the start here,
    // with listenFailed_ still false, which is how the caller tells it from a failed bind.
    if (plan_.writes) {
        if (plan_.tokenFile.empty()) {
            token_ = newToken();
        } else if (auto token = readTokenFile(plan_.tokenFile, error)) {
            token_ = *token;
        } else {
            return false;
        }
    }
    AdapterSet served;
    // One counter for all pollers, so events of different adapters draw their ids from a single
    // sequence.
    const EventIds eventIds = std::make_shared<std::atomic<std::uint64_t>>(0);
    for (const AdapterToServe& adapter : adapters_) {
        PollSettings poll;
        poll.interval = plan_.interval;
        poll.addresses = plan_.addresses;
        poll.adapterName = adapter.name;
        poll.nameBySerial = adapter.nameBySerial;
        poll.eventIds = eventIds;
        poll.writes = plan_.writes;
        poll.afterPoll = afterPoll_;
        // With several adapters, a line says which one it is about.
        const std::string prefix = adapters_.size() > 1 ? " (adapter " + adapter.name + ")" : "";
        // The prefix is captured by value because the callback outlives this pass of the loop. It
        // keeps the label given at start, even if the metrics label later becomes the serial
        // number.
        poll.report = [prefix](const std::string& line) { cli::reportError(line + prefix); };
        // Each store has its own heap allocation, so the reference its poller holds stays valid
        // when the vector grows.
        stores_.push_back(std::make_unique<SampleStore>(plan_.historyLength));
        pollers_.push_back(
            std::make_unique<Poller>(std::move(poll), adapter.opener, *stores_.back()));
        served.add(adapter.name, *stores_.back(), *pollers_.back());
    }
    HttpSettings http;
    http.host = plan_.host;
    http.port = plan_.port;
    http.intervalSeconds = std::chrono::duration<double>(plan_.interval).count();
    AccessPolicy policy(plan_.port, plan_.allowHosts, plan_.writes, token_);
    http_ = std::make_unique<HttpServer>(http, std::move(policy), std::move(served));
    // Binding comes before any poller is started, so a port already in use ends the start without
    // polling the bus.
    if (!http_->bind(error)) {
        listenFailed_ = true;
        return false;
    }
    for (auto& poller : pollers_) poller->start();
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
    if (adapters_.size() > 1) {
        out << "  adapters:";
        for (const AdapterToServe& a : adapters_) out << ' ' << a.name;
        out << " (each polled on its own)\n";
    }
    if (plan_.writes && !plan_.tokenFile.empty()) {
        // A token the user keeps in a file is not repeated on the terminal.
        out << "  writes allowed with the token in " << plan_.tokenFile
            << "\n  page with writes: " << url() << "#token=TOKEN\n";
    } else if (plan_.writes) {
        // A generated token is in no file, so it is printed in full. Behind the '#' it is a URL
        // fragment, which browsers do not send to the server.
        out << "  writes allowed with the token " << token_ << "\n  page with writes: " << url()
            << "#token=" << token_ << '\n';
    } else {
        out << "  read-only (start with --allow-writes to allow writes)\n";
    }
    out.flush();
}

// The server stops first because its handlers read the stores and submit writes to the pollers.
// Its stop() has to precede the join, which waits for serve() to return. The joinable() test
// covers a failed start and a second call from the destructor.
void Service::stop() {
    if (http_) http_->stop();
    if (serving_.joinable()) serving_.join();
    for (auto& poller : pollers_) poller->stop();
}

}  // namespace Korvane::Ravlon::serve
