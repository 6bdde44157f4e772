#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

// The two-character escapes JSON defines; other control bytes use \u00XX.
char shortEscape(unsigned char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string result = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (const char e = shortEscape(c)) {
            result += '\\';
            result += e;
        } else if (c < 0x20 || c >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            result += code;
        } else {
            result += ch;
        }
    }
    return result + "\"";
}

void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (firstInScope_.empty()) return;
    if (!firstInScope_.back()) out_ << ',';
    firstInScope_.back() = false;
}

void JsonWriter::open(char bracket) {
    separate();
    out_ << bracket;
    firstInScope_.push_back(true);
}

void JsonWriter::close(char bracket) {
    out_ << bracket;
    if (!firstInScope_.empty()) firstInScope_.pop_back();
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    out_ << jsonString(name) << ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    out_ << jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    if (!std::isfinite(number)) return null();
    separate();
    out_ << shortest(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ << "null";
    return *this;
}

void JsonWriter::endDocument() {
    out_ << '\n';
    out_.flush();
}

}  // namespace Korvane::Ravlon::cli
