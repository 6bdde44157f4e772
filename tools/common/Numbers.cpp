#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "Errors.h"

namespace Korvane::Ravlon::cli {

namespace {

bool eightBitForm = false;

constexpr std::uint32_t kFirst7Bit = 0x03;
constexpr std::uint32_t kLast7Bit = 0x77;

bool hasHexPrefix(std::string_view text) {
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
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t parseBounded(std::string_view text, std::uint32_t max, std::string_view what) {
    const auto value = parseUnsigned(text);
    if (!value) throw UsageError(std::string(what) + " " + inQuotes(text) + " is not a number");
    if (*value > max) {
        throw UsageError(std::string(what) + " " + inQuotes(text) + " is above the largest, " +
                         hex(max, max > 0xFF ? 4 : 2));
    }
    return static_cast<std::uint32_t>(*value);
}

void setEightBitAddresses(bool eightBit) { eightBitForm = eightBit; }
bool eightBitAddresses() { return eightBitForm; }

std::uint8_t parseAddress(std::string_view text) {
    const auto value = parseUnsigned(text);
    if (!value) throw UsageError("address " + inQuotes(text) + " is not a number");
    if (eightBitForm) {
        if (*value > 0xFE)
            throw UsageError("address " + inQuotes(text) +
                             " is above the largest 8-bit address, 0xfe");
        if ((*value & 1) != 0) {
            const std::string in7 = *value >= kFirst7Bit && *value <= kLast7Bit
                                        ? " (" + hex(static_cast<std::uint32_t>(*value)) +
                                              " is a 7-bit address: leave out --8bit)"
                                        : "";
            throw UsageError(hex(static_cast<std::uint32_t>(*value)) +
                             " is not an 8-bit address: bit 0 is the read bit; " +
                             hex(static_cast<std::uint32_t>(*value & 0xFE)) + " in 8-bit" + in7);
        }
        return static_cast<std::uint8_t>(*value);
    }
    if (*value > kLast7Bit) {
        if (*value <= 0xFE && (*value & 1) == 0) {
            throw UsageError(hex(static_cast<std::uint32_t>(*value)) + " is not a 7-bit address: " +
                             hex(static_cast<std::uint32_t>(*value >> 1)) +
                             " in 7-bit, or use --8bit");
        }
        throw UsageError("address " + inQuotes(text) +
                         " lies outside the 7-bit addresses 0x03..0x77");
    }
    if (*value < kFirst7Bit) {
        throw UsageError(
            "address " + inQuotes(text) +
            " is reserved (general call, CBUS, other buses); 7-bit addresses run 0x03..0x77");
    }
    return static_cast<std::uint8_t>(*value << 1);
}

std::string addressText(std::uint8_t byte) { return hex(eightBitForm ? byte : byte >> 1u); }

std::string addressInBothForms(std::uint8_t byte) {
    return eightBitForm ? hex(byte) + " (7-bit " + hex(byte >> 1u) + ")" : hex(byte >> 1u);
}

std::string inQuotes(std::string_view text) {
    std::string q = "'";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            q += "\\n";
        else if (c == '\t')
            q += "\\t";
        else if (c == '\r')
            q += "\\r";
        else if (u < 0x20 || u == 0x7F)
            q += "\\x" + hex(u).substr(2);
        else
            q += c;
    }
    return q + "'";
}

std::string counted(std::size_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

double parseReal(std::string_view text, std::string_view what) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        throw UsageError(std::string(what) + " " + inQuotes(text) + " is not a real number");
    }
    return value;
}

std::int32_t parseSigned(std::string_view text, std::int32_t min, std::int32_t max,
                         std::string_view what) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(std::string(what) + " " + inQuotes(text) + " is not a whole number");
    }
    if (value < min || value > max) {
        throw UsageError(std::string(what) + " " + inQuotes(text) + " lies outside " +
                         std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string shortest(double value) {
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
