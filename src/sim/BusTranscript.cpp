// Bus events as text: "S B0 W A 20 A Sr B1 R A 12 A 34 N P", one line per
// STOP. Nothing is formatted (or allocated) while the transcript is off.
#include "sim/BusTranscript.h"

namespace Korvane::Ravlon::sim {

void BusTranscript::token(std::string_view t) {
    if (!on_) return;
    if (!lineStart_) text_ += ' ';
    text_ += t;
    lineStart_ = false;
}

void BusTranscript::hex(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char digits[2] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    token({digits, 2});
}

void BusTranscript::address(std::uint8_t byte) {
    hex(byte);
    token((byte & 1) ? "R" : "W");
}

void BusTranscript::data(std::uint8_t byte) { hex(byte); }

void BusTranscript::stop() {
    token("P");
    if (!on_) return;
    text_ += '\n';
    lineStart_ = true;
}

}  // namespace Korvane::Ravlon::sim
