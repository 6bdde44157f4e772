// The requests and replies that the server's routes see, apart from the
// HTTP library: a route is a function from a Request to a Reply, so routes
// are written, read and tested without sockets.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Korvane::Ravlon::serve {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::string query;   // after '?', undecoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<std::string> matches;  // what a pattern route's groups matched

    // The header's value (names compare case-insensitively); empty when absent.
    std::string header(std::string_view name) const;
    // A field of the query or, for a form body, of the body (the query's first);
    // none when absent.
    std::optional<std::string> field(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    // Shared, so that many clients sent the same document hold one copy.
    std::shared_ptr<const std::string> body;
    // A body that lives as long as the program (the page's files); used when
    // `body` is empty.
    std::string_view staticBody;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string_view content() const { return body ? std::string_view(*body) : staticBody; }
};

// A plain-text reply: the message and a newline.
Reply textReply(int status, std::string message);
// A reply of `contentType` with `body`.
Reply documentReply(std::string body, std::string contentType);

// The name of a status code ("Not Found"), "Unknown" for one not listed.
std::string_view statusText(int status);

// The form fields of an application/x-www-form-urlencoded text, decoded
// (`+` is a space, %XX a byte); malformed escapes are kept as they are.
std::multimap<std::string, std::string, std::less<>> formFields(std::string_view text);

// A reply that comes later, from another thread: the handler starts the
// work and calls `answer` once it is done. When `timeout` passes first, or
// the client goes away, or the server stops, `cancel` is asked to drop the
// work; when it could (the work had not begun), the client gets `late`
// (or, when the server stops, a 503) and `answer` is never called.
struct Deferred {
    std::chrono::milliseconds timeout{10000};
    std::function<bool()> cancel;
    Reply late;
};

using Answer = std::function<void(Reply)>;
using Handler = std::function<Reply(const Request&)>;
// Returns a Reply to answer at once, or a Deferred to answer through `answer`.
struct Started {
    std::optional<Reply> now;
    Deferred later;
};
using DeferredHandler = std::function<Started(const Request&, Answer answer)>;

}  // namespace Korvane::Ravlon::serve
