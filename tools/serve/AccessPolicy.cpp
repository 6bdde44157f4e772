/*
 * Decides whether a request is served by comparing its headers with the port, host names, write
 * switch and token held in one policy object. Both checks return nothing to let the request
 * through, or a Refusal with an HTTP status and a message. The write check compares Origin with
 * the Host it is given but does not judge that Host, so the host check has to come first. The free
 * functions beside the class make a token or read one from a file, and tell whether a host means
 * this machine.
 */
#include "AccessPolicy.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <stdexcept>

#include "platform/serve/ServePlatform.h"

namespace Korvane::Ravlon::serve {

namespace {

// 32 hexadecimal digits: 128 bits.
constexpr std::size_t kShortestToken = 32;
constexpr std::size_t kLongestTokenFile = 4096;

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a signed char above 0x7F would give.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<boost::asio::ip::address_v4> ipv4(const std::string& name) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(name, error);
    if (error) return std::nullopt;
    return address;
}

bool isIpLiteral(const std::string& name) {
    if (ipv4(name)) return true;
    boost::system::error_code error;
    // An IPv6 address counts only in brackets, as a Host header writes it. The size test rejects
    // "[]" and keeps the substr below in range.
    if (name.size() <= 2 || name.front() != '[' || name.back() != ']') return false;
    (void)boost::asio::ip::make_address_v6(name.substr(1, name.size() - 2), error);
    return !error;
}

struct HostPort {
    std::string name;
    std::string port;  // empty when the Host header names none
};

HostPort splitHost(std::string_view host) {
    const std::string h = lower(host);
    // The last colon splits off the port: "[::1]:8080" gives "[::1]" and "8080", while in "[::1]"
    // the last colon comes before the bracket and the whole text is the name.
    const std::size_t colon = h.rfind(':');
    // A colon inside brackets belongs to an IPv6 address.
    if (colon == std::string::npos || (h.find(']') != std::string::npos && colon < h.find(']'))) {
        return {h, ""};
    }
    return {h.substr(0, colon), h.substr(colon + 1)};
}

// Compares in time independent of where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
    // Unequal lengths set a bit that the loop can only add to, so a matching prefix is not enough.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered with OR instead of returning early. Past the end of b, a zero
        // stands in, which keeps the index in range.
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

}  // namespace

AccessPolicy::AccessPolicy(int port, std::vector<std::string> extraHosts, bool writes,
                           std::string token)
    : port_(port), writes_(writes), token_(std::move(token)) {
    // Stored in lower case because splitHost lowers the name they are compared with.
    for (const std::string& h : extraHosts) extraHosts_.push_back(lower(h));
}

std::optional<Refusal> AccessPolicy::checkHost(std::string_view host) const {
    if (host.empty()) return Refusal{400, "the request has no Host header"};
    const HostPort hp = splitHost(host);
    const std::string port = std::to_string(port_);
    // Clients leave out the port when it is HTTP's default, so a missing port matches only on port
    // 80.
    const bool portMatches = hp.port == port || (hp.port.empty() && port_ == 80);
    const bool nameKnown =
        hp.name == "localhost" || isIpLiteral(hp.name) ||
        std::find(extraHosts_.begin(), extraHosts_.end(), hp.name) != extraHosts_.end();
    if (portMatches && nameKnown) return std::nullopt;
    return Refusal{403, "Host '" + std::string(host) +
                            "' is not this server's; use an IP address or localhost with port " +
                            port + ", or start the server with --allow-host NAME"};
}

std::optional<Refusal> AccessPolicy::checkWrite(std::string_view host, std::string_view origin,
                                                std::string_view authorization) const {
    if (!writes_) {
        return Refusal{403, "writes are off; start ravlon serve with --allow-writes"};
    }
    if (!origin.empty() && lower(origin) != "http://" + lower(host)) {
        return Refusal{403, "Origin '" + std::string(origin) + "' is not this server's page"};
    }
    // "Bearer", in any case (schemes are case-insensitive), one or more
    // spaces, then the token itself.
    constexpr std::string_view kBearer = "bearer";
    // For "Bearer  abc" the space is at 6, the scheme is "Bearer" and the credentials shrink from
    // "  abc" to "abc". With no space, the whole header is taken as the scheme and the credentials
    // stay empty.
    const std::size_t space = authorization.find(' ');
    std::string_view credentials =
        space == std::string_view::npos ? std::string_view() : authorization.substr(space);
    while (credentials.starts_with(' ')) credentials.remove_prefix(1);
    if (lower(authorization.substr(0, space)) != kBearer || !sameSecret(credentials, token_)) {
        return Refusal{401,
                       "writes need the token that ravlon serve printed at start, as "
                       "'Authorization: Bearer TOKEN'"};
    }
    return std::nullopt;
}

bool isLoopbackHost(std::string_view host) {
    const std::string h = lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    const auto v4 = ipv4(h);
    return v4 && v4->is_loopback();
}

std::string newToken() {
    // The system's generator, as cryptographic keys use it.
    std::array<unsigned char, 16> bytes{};
    std::string error;
    if (!platform::randomBytes(bytes, error)) throw std::runtime_error(error);
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High half first, so the byte 0xA3 becomes "a3" and 16 bytes give 32 digits.
        token += kDigits[b >> 4];
        token += kDigits[b & 0xF];
    }
    return token;
}

std::optional<std::string> readTokenFile(const std::string& path, std::string& error) {
    // Fills in the caller's error and yields the empty result, so each failure below is a single
    // return.
    const auto refuse = [&](const std::string& why) {
        error = "token file '" + path + "' " + why;
        return std::nullopt;
    };
    const platform::PrivateFile file = platform::readPrivateFile(path, kLongestTokenFile);
    if (!file.text) return refuse(file.refusal);
    const std::string& text = *file.text;
    // Without a newline, find gives npos and substr takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    // The reverse search stops at the last character that is not blank, and base() points just
    // after it. This also drops the '\r' of a file with Windows line ends.
    line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
    // Measured after trimming, so blanks do not count towards the length. Only the length is
    // tested, not whether the characters are hexadecimal.
    if (line.size() < kShortestToken) {
        return refuse(
            "holds a token shorter than 128 bits: write at least 32 characters "
            "(e.g. 32 random hexadecimal digits)");
    }
    return line;
}

}  // namespace Korvane::Ravlon::serve
