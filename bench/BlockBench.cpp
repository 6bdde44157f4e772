// The guarded block operations get_Block and put_Block, PEC off: a short
// block and the longest that fits one frame's read (27 bytes).
#include <array>

#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::uint32_t kSlave = 0xB0;
constexpr std::uint32_t kMfrId = 0x99;

void addGet(const char* name, std::int32_t bytes) {
    add(name, [bytes](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 32> data{};
        std::int32_t count = bytes;
        auto op = [&] { return s.server.get_Block(false, kMfrId, kSlave, count, data); };
        if (!expectSuccess(state, op(), "get_Block failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            benchmark::DoNotOptimize(data);
        });
        expectSuccess(state, last, "get_Block failed");
    });
}

void addPut(const char* name, std::int32_t bytes) {
    add(name, [bytes](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 32> data{};
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        auto op = [&] { return s.server.put_Block(kMfrId, kSlave, bytes, data, false); };
        if (!expectSuccess(state, op(), "put_Block failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] { last = op(); });
        expectSuccess(state, last, "put_Block failed");
    });
}

}  // namespace

void registerBlockBenchmarks() {
    addGet("op/get_Block/4_bytes", 4);
    addGet("op/get_Block/27_bytes", 27);
    addPut("op/put_Block/4_bytes", 4);
    addPut("op/put_Block/27_bytes", 27);
}

}  // namespace Korvane::Ravlon::bench
