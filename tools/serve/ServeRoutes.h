// The routes of `ravlon serve`: the page and its files, /metrics, the JSON
// API, the event stream and the writes. Each route is a function of its own
// over the adapters served (their sample stores and pollers).
#pragma once

#include "AccessPolicy.h"
#include "AdapterSet.h"
#include "HttpServer.h"
#include "Poller.h"
#include "Routes.h"
#include "SampleStore.h"

namespace Korvane::Ravlon::serve {

struct RouteContext {
    const HttpSettings& settings;
    const AccessPolicy& policy;
    const AdapterSet& adapters;
};

void addServeRoutes(RouteTable& routes, const RouteContext& context);

}  // namespace Korvane::Ravlon::serve
