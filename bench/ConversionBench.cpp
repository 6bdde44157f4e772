// The numeric conversions between real numbers and LINEAR11/LINEAR16 words.
#include <array>
#include <cstdint>

#include "Benchmarks.h"
#include "Measure.h"
#include "ravlon/PMBusFloatConverter.h"

namespace Korvane::Ravlon::bench {

namespace {

// Inputs cycle through a table, so that no call sees a constant.
constexpr std::array<float, 8> kReals = {0.0f, 1.0f, -1.0f, 3.3f, 12.0f, -0.25f, 100.0f, 1023.4f};
constexpr std::array<std::uint32_t, 8> kWords = {0x8000, 0xBA00, 0xB400, 0xC34D,
                                                 0xD300, 0xA400, 0xEB20, 0x7BFF};
// Read at the same index as kReals and kWords, so entry i of one table is converted with mode i.
// The three tables must keep equal lengths.
constexpr std::array<std::uint32_t, 8> kVoutModes = {0x17, 0x14, 0x97, 0x1F,
                                                     0x00, 0x13, 0x18, 0x1C};

// The conversion receives a table index and returns its result. Its concrete type is kept down to
// the loop, so the call can be inlined rather than going through a std::function.
template <class Conversion>
void addConversion(const char* name, Conversion convert) {
    add(name, [convert](benchmark::State& state, const Scope& scope) {
        // Starts at zero in every run, so each run walks the tables from the same entry.
        std::size_t i = 0;
        measure(state, scope, [&] {
            // The mask wraps the index because the tables hold eight entries: 7 is followed by 8 &
            // 7 = 0. Without DoNotOptimize the unused result could be dropped together with the
            // conversion.
            benchmark::DoNotOptimize(convert(i & 7));
            ++i;
        });
    });
}

}  // namespace

void registerConversionBenchmarks() {
    using C = PMBusFloatConverter;
    addConversion("convert/float2unsigned_linear11",
                  [](std::size_t i) { return C::float2unsigned(kReals[i]); });
    addConversion("convert/float2unsigned_linear16",
                  [](std::size_t i) { return C::float2unsigned(kReals[i], kVoutModes[i]); });
    addConversion("convert/unsigned2literal",
                  [](std::size_t i) { return C::unsigned2literal(kWords[i]); });
    addConversion("convert/unsigned2linear",
                  [](std::size_t i) { return C::unsigned2linear(kWords[i], kVoutModes[i]); });
    addConversion("convert/signExtend",
                  [](std::size_t i) { return C::signExtend(kVoutModes[i], 5); });
}

}  // namespace Korvane::Ravlon::bench
