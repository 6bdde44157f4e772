// A small writer of compact JSON: one document per line on the given stream.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::Ravlon::cli {

// The JSON string literal of `text`, quotes included. Bytes outside ASCII are
// written as \u00XX, so the result is valid JSON whatever the input holds.
std::string jsonString(std::string_view text);

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(double number);  // NaN and infinities become null
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonWriter& value(T number) {
        separate();
        out_ << +number;
        return *this;
    }
    template <class T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }
    JsonWriter& null();

    template <class T>
    JsonWriter& field(std::string_view name, const T& v) {
        return key(name).value(v);
    }

    // Ends the document with a newline once every object and array is closed.
    void endDocument();

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::ostream& out_;
    std::vector<bool> firstInScope_;
    bool afterKey_ = false;
};

}  // namespace Korvane::Ravlon::cli
