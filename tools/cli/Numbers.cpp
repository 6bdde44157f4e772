#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "Errors.h"

namespace Korvane::Ravlon::cli {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool hasHexPrefix(std::string_view text) {
    // A bare "0x" does not count as a prefix; it is then read as decimal, stops at the x and is
    // rejected.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    int base = 10;
    if (hasHexPrefix(text)) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars skips no spaces and takes no plus sign, and for an unsigned type no minus. It
    // reports a value beyond 64 bits as an error but simply stops at a foreign character, so
    // "12ab" is caught only by comparing end.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t parseBounded(std::string_view text, std::uint32_t max, std::string_view what) {
    const auto value = parseUnsigned(text);
    if (!value) throw UsageError(std::string(what) + " " + quoted(text) + " is not a number");
    if (*value > max) {
        throw UsageError(std::string(what) + " " + quoted(text) + " is above the largest, " +
                         hex(max, max > 0xFF ? 4 : 2));
    }
    return static_cast<std::uint32_t>(*value);
}

std::uint8_t parseAddress(std::string_view text) {
    const auto address = static_cast<std::uint8_t>(parseBounded(text, 0xFE, "address"));
    if ((address & 1) != 0) {
        throw UsageError("address " + quoted(text) +
                         " has the read bit set; give the 8-bit address byte with bit 0 clear (" +
                         hex(address & 0xFEu) + ")");
    }
    return address;
}

double parseReal(std::string_view text, std::string_view what) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        throw UsageError(std::string(what) + " " + quoted(text) + " is not a real number");
    }
    return value;
}

std::int32_t parseSigned(std::string_view text, std::int32_t min, std::int32_t max,
                         std::string_view what) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(std::string(what) + " " + quoted(text) + " is not a whole number");
    }
    if (value < min || value > max) {
        throw UsageError(std::string(what) + " " + quoted(text) + " lies outside " +
                         std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    // digits is a minimum width: 0x1234 with two digits still prints all four.
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string shortest(double value) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("nan");
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace Korvane::Ravlon::cli
