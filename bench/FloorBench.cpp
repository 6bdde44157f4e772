// The floor benchmark: the reference of every ratio.
#include "Benchmarks.h"
#include "Floor.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

void registerFloorBenchmark() {
    addReference("floor", Reference::Floor, [](benchmark::State& state, const Scope& scope) {
        FloorTransaction floor;
        bool answered = true;
        measure(state, scope, [&] { answered &= floor.run(); });
        if (!answered) fail(state, "the floor's answer test failed");
    });
}

}  // namespace Korvane::Ravlon::bench
