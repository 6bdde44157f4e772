// The bus transcript: every bus event in I2C notation, while enabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Korvane::Ravlon::sim {

// Builds the text from tokens: the event methods pass theirs to token(), which puts a space before
// each one except at the start of a line. lineStart_ carries that between calls, so clearing the
// text must set it again.
class BusTranscript {
public:
    void enable(bool on) { on_ = on; }
    bool enabled() const { return on_; }
    const std::string& text() const { return text_; }
    void clear() {
        text_.clear();
        lineStart_ = true;
    }

    void start(bool repeated) { token(repeated ? "Sr" : "S"); }
    void address(std::uint8_t byte);
    void data(std::uint8_t byte);
    void ack(bool acknowledged) { token(acknowledged ? "A" : "N"); }
    void stop();

private:
    void token(std::string_view t);
    void hex(std::uint8_t byte);

    bool on_ = false;
    bool lineStart_ = true;
    std::string text_;
};

}  // namespace Korvane::Ravlon::sim
