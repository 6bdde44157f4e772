/*
 * Decides from a request's headers, and from settings given at construction, whether it may be
 * served and whether it may write. Both checks return nullopt to let the request pass, or a
 * Refusal holding the status and text for the client. checkHost has to come first: checkWrite
 * compares Origin with the Host header and takes that header as already accepted. The token it
 * compares comes in through the constructor, and newToken and readTokenFile are two ways to obtain
 * one.
 */
#include "AccessPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

namespace Korvane::Ravlon::serve {

namespace {

// readTokenFile's error text spells this number out, so both change together.
constexpr std::size_t kShortestToken = 16;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An address needs no name lookup, so DNS rebinding cannot produce one. IPv6 counts only in the
// brackets a Host header uses: "[::1]" passes, "::1" does not.
bool isIpLiteral(const std::string& name) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
    return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
           inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1;
}

struct HostPort {
    std::string name;
    std::string port;  // empty when the Host header names none
};

// "localhost:8080" splits into "localhost" and "8080", "[::1]:8080" into "[::1]" and "8080";
// "[::1]" stays whole because its last colon lies before the bracket.
HostPort splitHost(std::string_view host) {
    const std::string h = lower(host);
    const std::size_t colon = h.rfind(':');
    // A colon inside brackets belongs to an IPv6 address.
    if (colon == std::string::npos || (h.find(']') != std::string::npos && colon < h.find(']'))) {
        return {h, ""};
    }
    return {h.substr(0, colon), h.substr(colon + 1)};
}

// Compares in time independent of where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
    // Unequal lengths are noted here instead of returned early, so the loop still runs over all of
    // a, the client's text.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

}  // namespace

AccessPolicy::AccessPolicy(int port, std::vector<std::string> extraHosts, bool writes,
                           std::string token)
    : port_(port), writes_(writes), token_(std::move(token)) {
    for (const std::string& h : extraHosts) extraHosts_.push_back(lower(h));
}

std::optional<Refusal> AccessPolicy::checkHost(std::string_view host) const {
    if (host.empty()) return Refusal{400, "the request has no Host header"};
    const HostPort hp = splitHost(host);
    const std::string port = std::to_string(port_);
    // Clients leave out the port when it is HTTP's default, so a missing one matches port 80
    // alone.
    const bool portMatches = hp.port == port || (hp.port.empty() && port_ == 80);
    const bool nameKnown = hp.name == "localhost" || isIpLiteral(hp.name) ||
                           std::find(extraHosts_.begin(), extraHosts_.end(), hp.name) != extraHosts_.end();
    if (portMatches && nameKnown) return std::nullopt;
    return Refusal{403, "Host '" + std::string(host) +
                            "' is not this server's; use an IP address or localhost with port " + port +
                            ", or start the server with --allow-host NAME"};
}

std::optional<Refusal> AccessPolicy::checkWrite(std::string_view host, std::string_view origin,
                                                std::string_view authorization) const {
    if (!writes_) {
        return Refusal{403, "writes are off; start ravlon serve with --allow-writes"};
    }
    if (!origin.empty() && lower(origin) != "http://" + lower(host)) {
        return Refusal{403, "Origin '" + std::string(origin) + "' is not this server's page"};
    }
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.substr(0, kBearer.size()) != kBearer ||
        !sameSecret(authorization.substr(kBearer.size()), token_)) {
        return Refusal{401, "writes need the token that ravlon serve printed at start, as "
                            "'Authorization: Bearer TOKEN'"};
    }
    return std::nullopt;
}

bool isLoopbackHost(std::string_view host) {
    const std::string h = lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string newToken() {
    std::random_device source;  // the system's random source
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    // Four 32-bit words of eight digits each give 32 digits, the lowest four bits of a word first.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = source();
        for (int d = 0; d < 8; ++d, word >>= 4) token += kDigits[word & 0xF];
    }
    return token;
}

std::optional<std::string> readTokenFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = "token file '" + path + "' cannot be read";
        return std::nullopt;
    }
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    // base() points just past the last non-blank character. A blank line is already empty by now
    // and fails the length check.
    line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
    if (line.size() < kShortestToken) {
        error = "the token in '" + path + "' is shorter than 16 characters";
        return std::nullopt;
    }
    return line;
}

}  // namespace Korvane::Ravlon::serve
