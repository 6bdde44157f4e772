/*
 * Keeps routes in the order they were added and takes the first whose path fits. Only then is the
 * method looked at, so a known path with a wrong method gives 405, not 404.
 */
#include "Routes.h"

namespace Korvane::Ravlon::serve {

void RouteTable::get(std::string path, Handler handler) {
    routes_.push_back({Route::Kind::Read, std::move(path), std::move(handler), {}});
}

void RouteTable::post(std::string prefix, DeferredHandler handler) {
    routes_.push_back({Route::Kind::Write, std::move(prefix), {}, std::move(handler)});
}

void RouteTable::events(std::string path) {
    routes_.push_back({Route::Kind::Events, std::move(path), {}, {}});
}

// A write path with nothing after its prefix still matches, with an empty name. The Match points
// into routes_, so adding a route later can leave it dangling.
RouteTable::Match RouteTable::find(std::string_view method, std::string_view path) const {
    const bool reading = method == "GET" || method == "HEAD";
    for (const Route& r : routes_) {
        if (r.kind == Route::Kind::Write) {
            if (!path.starts_with(r.path)) continue;
            if (method != "POST") return {nullptr, {}, 405, "POST"};
            return {&r, std::string(path.substr(r.path.size())), 200, {}};
        }
        if (path != r.path) continue;
        if (!reading) return {nullptr, {}, 405, "GET, HEAD"};
        return {&r, {}, 200, {}};
    }
    return {};
}

}  // namespace Korvane::Ravlon::serve
