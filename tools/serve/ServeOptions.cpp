/*
 * Turns the option strings into a ServePlan, or throws at the first one that does not fit.
 * planServe() goes through them in turn, with splitListen() for the address and parseDuration()
 * for the times. The interval has to be settled before the window, which is checked against it and
 * divided by it.
 */
#include "ServeOptions.h"

#include <cmath>

#include "AccessPolicy.h"
#include "Errors.h"
#include "Numbers.h"

namespace Korvane::Ravlon::serve {

namespace {

// The messages in planServe() spell these limits out as text (100ms..1h, 24h), so a changed limit
// needs its message changed too.
constexpr std::chrono::milliseconds kShortestInterval{100};
constexpr std::chrono::hours kLongestInterval{1};
constexpr std::chrono::hours kLongestWindow{24};
constexpr std::size_t kLongestHistory = 3600;  // polls, whatever the window

struct Unit {
    std::string_view suffix;
    double milliseconds;
};
constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};

struct HostPort {
    std::string host;
    std::string port;
};

// Cuts the text without checking either half. "[::1]:8080" has "]:" at index 4, which gives host
// "::1" (brackets dropped) and port "8080". Without brackets a second colon is refused, since
// "::1:8080" does not tell where the address ends.
HostPort splitListen(const std::string& text) {
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            throw cli::UsageError("--listen '" + text + "': expected [ADDRESS]:PORT");
        }
        return {text.substr(1, close - 1), text.substr(close + 2)};
    }
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        throw cli::UsageError("--listen '" + text +
                              "': expected ADDRESS:PORT, e.g. 127.0.0.1:8080");
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

// "1.5m" becomes 1.5 * 60000 = 90000 ms, and a bare "2" becomes 2000 ms. Zero passes here; the
// callers set the range. A unit with no number before it, such as "s", is not stripped and goes to
// parseReal() whole.
std::chrono::milliseconds parseDuration(const std::string& text, const std::string& what) {
    std::string number = text;
    double scale = 1000;
    for (const Unit& u : kUnits) {
        if (text.size() > u.suffix.size() && text.ends_with(u.suffix)) {
            number = text.substr(0, text.size() - u.suffix.size());
            scale = u.milliseconds;
            // "ms" comes before "s" in the table, so "500ms" is milliseconds.
            break;
        }
    }
    const double value = cli::parseReal(number, what);
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(value >= 0) || !std::isfinite(value)) {
        throw cli::UsageError(what + " '" + text + "' is not a duration");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(value * scale)));
}

ServePlan planServe(const ServeOptions& o) {
    ServePlan plan;
    for (const std::string& a : o.addresses) plan.addresses.push_back(cli::parseAddress(a));
    const HostPort hp = splitListen(o.listen);
    if (hp.host.empty()) throw cli::UsageError("--listen '" + o.listen + "' names no address");
    plan.host = hp.host;
    plan.port = static_cast<int>(cli::parseBounded(hp.port, 65535, "--listen port"));
    if (!isLoopbackHost(plan.host) && !o.allowRemote) {
        throw cli::UsageError(
            "--listen " + o.listen +
            " is reachable from other machines; add --allow-remote to listen there");
    }
    plan.interval = parseDuration(o.interval, "--interval");
    if (plan.interval < kShortestInterval || plan.interval > kLongestInterval) {
        throw cli::UsageError("--interval '" + o.interval + "' lies outside 100ms..1h");
    }
    const std::chrono::milliseconds window = parseDuration(o.window, "--window");
    if (window < plan.interval || window > kLongestWindow) {
        throw cli::UsageError("--window '" + o.window + "' lies outside the interval..24h");
    }
    // The division drops a remainder: 5m at 1s keeps 300 polls, 10s at 3s keeps 3. The checks
    // above make the result at least 1 and the divisor at least 100 ms. A window of 24h at 1s
    // would be 86400 polls and is cut to 3600.
    plan.historyLength =
        std::min<std::size_t>(kLongestHistory, static_cast<std::size_t>(window / plan.interval));
    plan.writes = o.allowWrites;
    if (!o.tokenFile.empty() && !o.allowWrites) {
        throw cli::UsageError("--token-file is the token of writes; it needs --allow-writes");
    }
    plan.tokenFile = o.tokenFile;
    plan.allowHosts = o.allowHosts;
    return plan;
}

}  // namespace Korvane::Ravlon::serve
