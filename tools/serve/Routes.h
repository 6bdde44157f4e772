// Which handler serves a request: exact paths for reading (GET and HEAD),
// path prefixes for writes (POST), and the event stream, which the server
// itself carries out. A path known for another method is a 405 with Allow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HttpMessages.h"

namespace Korvane::Ravlon::serve {

class RouteTable {
public:
    // GET (and HEAD) of exactly `path`.
    void get(std::string path, Handler handler);
    // POST of `prefix` followed by a name; the name is the request's matches[0].
    void post(std::string prefix, DeferredHandler handler);
    // GET of `path`: the server's event stream.
    void events(std::string path);

    struct Route {
        enum class Kind { Read, Write, Events } kind;
        std::string path;  // the whole path, or the prefix of a write
        Handler read;
        DeferredHandler write;
    };

    // What serves `method` on `path`: the route, or none with the status
    // (404, or 405 with `allow` filled in) to answer.
    struct Match {
        const Route* route = nullptr;
        std::string name;  // a write's name after its prefix
        int status = 404;
        std::string allow;
    };
    Match find(std::string_view method, std::string_view path) const;

private:
    std::vector<Route> routes_;
};

}  // namespace Korvane::Ravlon::serve
