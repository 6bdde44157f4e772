// Printing one conversion of linear11 / linear16: the word and the real value
// it stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Context.h"

namespace Korvane::Ravlon::cli {

struct Conversion {
    std::string_view format;  // "LINEAR11" or "LINEAR16"
    std::uint16_t word = 0;
    double value = 0.0;                    // what the word reads back as
    std::optional<double> input;           // the real value encoded, if any
    std::optional<std::int32_t> exponent;  // LINEAR16 only
};

// Encoding: "0xc34d (3.30078125)"; decoding: "3.30078125".
void printConversion(Context& ctx, const Conversion& c);

}  // namespace Korvane::Ravlon::cli
