// The benchmark program: the floor first, so that every later benchmark can
// report its ratio to the floor measured in the same run. Exits with 1 when
// an operation under measurement failed.
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Measure.h"

int main(int argc, char** argv) {
    using namespace Korvane::Ravlon::bench;
    registerFloorBenchmark();
    registerInstantAdapterBenchmark();
    registerRegisterBenchmarks();
    registerBlockBenchmarks();
    registerBatchedReadBenchmarks();
    registerScaledBenchmarks();
    registerConversionBenchmarks();
    registerWorkloadBenchmarks();
#ifdef RAVLON_BENCH_TOOL
    registerTelemetryBenchmarks();
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return anyFailed() ? 1 : 0;
}
