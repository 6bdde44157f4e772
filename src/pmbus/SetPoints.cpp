// The set-point rule: the nearest carried word, how far it misses, VOUT_MAX.
#include "ravlon/SetPoints.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::pmbus {

namespace {

// The value as the user gave it: the shortest text that reads back the same.
std::string shortest(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("nan");
}

}  // namespace

double voutStep(std::uint16_t word, const VoutFormat& format) {
    double value = 0;
    if (decodeVout(word, format, value) != FormatError::None) return 0;
    double step = 0;
    for (const int delta : {1, -1}) {
        const int next = word + delta;
        double neighbour = 0;
        if (next < 0 || next > 0xFFFF ||
            decodeVout(static_cast<std::uint16_t>(next), format, neighbour) != FormatError::None) {
            continue;
        }
        const double d = std::fabs(neighbour - value);
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    return step;
}

bool limitedByVoutMax(const Command& command) {
    return command.format == DataFormat::Vout &&
           (command.code == kVoutCommand || command.code == kVoutMarginHigh ||
            command.code == kVoutMarginLow);
}

SetPoint planSetPoint(double requested, const VoutFormat& format, std::optional<double> voutMax) {
    SetPoint p;
    p.requested = requested;
    p.error = encodeVout(requested, format, p.word);
    if (p.error == FormatError::None) p.error = decodeVout(p.word, format, p.written);
    if (p.error != FormatError::None) return p;
    p.step = voutStep(p.word, format);
    p.rounded = p.written != requested;
    p.tooFar = std::fabs(p.written - requested) > kSetPointTolerance * std::fabs(requested);
    if (voutMax) {
        p.haveVoutMax = true;
        p.voutMax = *voutMax;
        p.aboveMax = p.written > *voutMax;
    }
    return p;
}

std::string roundingNote(const SetPoint& p, bool force) {
    if (!p.rounded || !p.allowed(force)) return {};
    return shortest(p.requested) + " V is not a step of this VOUT_MODE (" + shortest(p.step) +
           " V): writing " + shortest(p.written) + " V";
}

std::string refusalReason(const SetPoint& p, bool force) {
    if (p.allowed(force)) return {};
    if (p.error != FormatError::None) {
        return shortest(p.requested) +
               " V cannot be written in this VOUT_MODE: " + std::string(describe(p.error));
    }
    if (p.tooFar && p.requested == 0) {
        return "0 V is not a step of this VOUT_MODE: the nearest is " + shortest(p.written) + " V";
    }
    if (p.tooFar) {
        const double off = 100 * std::fabs(p.written - p.requested) / std::fabs(p.requested);
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f %%", off);
        return shortest(p.requested) + " V is not a step of this VOUT_MODE (" + shortest(p.step) +
               " V): the nearest, " + shortest(p.written) + " V, misses it by " + percent;
    }
    return shortest(p.requested) + " V is above VOUT_MAX (" + shortest(p.voutMax) + " V)";
}

}  // namespace Korvane::Ravlon::pmbus
