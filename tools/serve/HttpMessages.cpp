/*
 * Looks up headers and form fields in a Request and builds the Reply objects that routes return.
 * The query and body stay encoded in the Request: field() parses them anew on each call through
 * formFields(), which splits the text first and decodes the pieces afterwards.
 */
#include "HttpMessages.h"

#include <algorithm>
#include <cctype>

namespace Korvane::Ravlon::serve {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal would otherwise read past a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass and does not look at its own output again: %2541 becomes %41, not A.
std::string decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // %2B gives 2 * 16 + 11 = 43, a literal plus that is not turned into a space.
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

struct StatusName {
    int status;
    std::string_view text;
};
constexpr StatusName kStatusNames[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

std::string Request::header(std::string_view name) const {
    // The first of several headers with the same name wins. One present with an empty value looks
    // the same as an absent one.
    for (const auto& [n, v] : headers) {
        if (sameName(n, name)) return v;
    }
    return {};
}

std::optional<std::string> Request::field(std::string_view name) const {
    // For a name given more than once, find() does not promise which of the values comes back.
    const auto fromQuery = formFields(query);
    if (auto q = fromQuery.find(name); q != fromQuery.end()) return q->second;
    const std::string type = header("Content-Type");
    // Parameters after the semicolon, such as a charset, are ignored; the type itself must match
    // exactly, including case.
    if (type.substr(0, type.find(';')) != "application/x-www-form-urlencoded") return std::nullopt;
    const auto form = formFields(body);
    if (auto f = form.find(name); f != form.end()) return f->second;
    return std::nullopt;
}

Reply textReply(int status, std::string message) {
    Reply r;
    r.status = status;
    r.body = std::make_shared<const std::string>(std::move(message) + "\n");
    return r;
}

// The status stays at Reply's default of 200.
Reply documentReply(std::string body, std::string contentType) {
    Reply r;
    r.contentType = std::move(contentType);
    r.body = std::make_shared<const std::string>(std::move(body));
    return r;
}

std::string_view statusText(int status) {
    for (const StatusName& s : kStatusNames) {
        if (s.status == status) return s.text;
    }
    return "Unknown";
}

// Splitting before decoding lets values contain escaped separators: a=1%262&b yields a as "1&2"
// and b as an empty string.
std::multimap<std::string, std::string, std::less<>> formFields(std::string_view text) {
    std::multimap<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Skips the empty piece in a=1&&b=2.
        if (!pair.empty()) {
            // The first equals sign divides the pair, so k=a=b has the value a=b.
            const std::size_t eq = pair.find('=');
            fields.emplace(decoded(pair.substr(0, eq)), eq == std::string_view::npos
                                                            ? std::string()
                                                            : decoded(pair.substr(eq + 1)));
        }
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return fields;
}

}  // namespace Korvane::Ravlon::serve
