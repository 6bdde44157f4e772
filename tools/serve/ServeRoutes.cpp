/*
 * Registers the handlers that answer from the adapters' snapshots and the one that queues writes.
 * The metrics, sample and history documents are cached by the adapter set's generation, while the
 * exports are built afresh for each request. A write is checked first, then handed to a poller,
 * and its answer comes later through a callback. The handlers hold references to the adapter set,
 * the settings and the policy, so these must outlive the route table.
 */
#include "ServeRoutes.h"

#include <mutex>

#include "Assets.h"
#include "Exports.h"
#include "Views.h"

namespace Korvane::Ravlon::serve {

namespace {

// A document of the latest poll, made once per poll and shared by every
// client that asks for it until the next: a thousand clients asking at once
// cost one copy, and the work of one.
class PerPoll {
public:
    using Make = std::function<std::string()>;

    // make() runs under the lock, so clients asking at the same time wait for one document instead
    // of each building it. If it throws, the old document and its number stay and the next caller
    // tries again. A reply still being sent keeps its own document alive after a newer one
    // replaces it here.
    std::shared_ptr<const std::string> get(std::uint64_t sequence, const Make& make) {
        std::lock_guard lock(mutex_);
        if (!document_ || sequence != sequence_) {
            document_ = std::make_shared<const std::string>(make());
            sequence_ = sequence;
        }
        return document_;
    }

private:
    std::mutex mutex_;
    std::uint64_t sequence_ = 0;
    std::shared_ptr<const std::string> document_;
};

// The reply shares ownership of the cached text, so no copy is made per client.
Reply shared(std::shared_ptr<const std::string> body, std::string contentType) {
    Reply r;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
}

void routeStatic(RouteTable& routes) {
    for (const Asset& asset : embeddedAssets()) {
        // Each handler keeps a reference to its asset, so the assets must live as long as the
        // routes.
        routes.get(std::string(asset.path), [&asset](const Request&) {
            Reply r;
            r.contentType = std::string(asset.contentType);
            r.staticBody = asset.body;
            return r;
        });
    }
}

// A route that shows the latest snapshot of every adapter, or says that
// there is none yet.
Handler ofLatest(const AdapterSet& adapters, std::string contentType,
                 std::string (*view)(const std::vector<SnapshotPtr>&)) {
    // Held by shared_ptr because a Handler may be copied, and its copies must use the same cache;
    // the mutex inside makes PerPoll itself uncopyable.
    auto cache = std::make_shared<PerPoll>();
    return [&adapters, cache, contentType, view](const Request&) {
        // Read before the snapshots on purpose. If a poll is published between the two lines,
        // newer data is stored under the older number and the next request rebuilds it; the other
        // way round, old data would pass for current until the next poll.
        const std::uint64_t generation = adapters.generation();
        const std::vector<SnapshotPtr> latest = adapters.latest();
        if (latest.empty()) return textReply(503, "no poll has finished yet; try again");
        return shared(cache->get(generation, [&] { return view(latest); }), contentType);
    };
}

void routeApi(RouteTable& routes, const RouteContext& c) {
    routes.get("/metrics",
               ofLatest(c.adapters, "text/plain; version=0.0.4; charset=utf-8", prometheusText));
    routes.get("/api/sample", ofLatest(c.adapters, "application/json", sampleJson));
    auto history = std::make_shared<PerPoll>();
    routes.get("/api/history", [&adapters = c.adapters, interval = c.settings.intervalSeconds,
                                history](const Request&) {
        // Here too the generation is read first: it is an argument of get(), while the history is
        // read later, inside make().
        return shared(
            history->get(
                adapters.generation(),
                [&] { return historyJson(adapters.history(), adapters.capacity(), interval); }),
            "application/json");
    });
    routes.events("/api/events");
}

// The window and the event log to keep: CSV and text files, and the events
// as JSON for the page's log.
void routeExports(RouteTable& routes, const RouteContext& c) {
    routes.get("/api/history.csv", [&adapters = c.adapters](const Request&) {
        Reply r = documentReply(historyCsv(adapters.history()), "text/csv; charset=utf-8");
        r.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"ravlon-history.csv\"");
        return r;
    });
    routes.get("/api/events.log", [&adapters = c.adapters](const Request&) {
        return documentReply(eventsText(adapters.events()), "text/plain; charset=utf-8");
    });
    routes.get("/api/events.json", [&adapters = c.adapters](const Request&) {
        return documentReply(eventsJson(adapters.events()), "application/json");
    });
}

// Gives either a reply to send now or a Deferred for a write that has been queued. Permission is
// checked before the action and its fields are parsed, and a request that fails any check never
// reaches the poller thread.
Started writeRoute(const RouteContext& c, const Request& req, const Answer& answer) {
    if (auto refusal = c.policy.checkWrite(req.header("Host"), req.header("Origin"),
                                           req.header("Authorization"))) {
        Reply r = textReply(refusal->status, refusal->message);
        if (refusal->status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer");
        return {std::move(r), {}};
    }
    const std::string& name = req.matches.at(0);
    const auto action = writeActionNamed(name);
    if (!action)
        return {
            textReply(404, "no such write: " + name + " (vout, clear-faults, operation, margin)"),
            {}};
    // The value is read from "volts" for the voltage command and from "state" for every other
    // action.
    const char* valueName = *action == WriteAction::VoutCommand ? "volts" : "state";
    std::string error;
    const auto request = parseWriteFields(*action, req.field("address"), req.field("page"),
                                          req.field(valueName), error);
    if (!request) return {textReply(400, error), {}};
    // The adapter may go unnamed while only one is served.
    Poller* poller = c.adapters.pollerNamed(req.field("adapter").value_or(""), error);
    if (!poller) return {textReply(400, error), {}};
    // When the queue is full or the poller is stopping, the callback runs inside submit(), so
    // answer may be called before this function has returned its Deferred.
    auto pending = poller->submit(*request, [answer](WriteOutcome o) {
        answer(textReply(o.httpStatus, std::move(o.message)));
    });
    Deferred later;
    later.timeout = c.settings.writeTimeout;
    // The lambda shares ownership of the pending write, so it can still be cancelled after this
    // function returns. It gives false once the poller has taken the write.
    later.cancel = [pending] { return pending->cancel(); };
    // This text says that nothing was written, which is true only when cancel() returned true.
    later.late = textReply(
        504,
        "the write did not finish in time (is the adapter connected?); it was not carried out");
    return {std::nullopt, std::move(later)};
}

}  // namespace

void addServeRoutes(RouteTable& routes, const RouteContext& context) {
    routeStatic(routes);
    routeApi(routes, context);
    routeExports(routes, context);
    // The route exists even when writes are off; checkWrite() decides on each request. The lambda
    // copies the context, but that copies only its references.
    routes.post("/api/write/", [context](const Request& req, Answer answer) {
        return writeRoute(context, req, answer);
    });
}

}  // namespace Korvane::Ravlon::serve
