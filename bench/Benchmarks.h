// The groups of benchmarks, registered by main() in this order.
#pragma once

namespace Korvane::Ravlon::bench {

void registerFloorBenchmark();
void registerInstantAdapterBenchmark();
void registerRegisterBenchmarks();
void registerBlockBenchmarks();
void registerBatchedReadBenchmarks();
void registerScaledBenchmarks();
void registerConversionBenchmarks();
void registerWorkloadBenchmarks();
// The tool's telemetry; built where the tool is (RAVLON_BENCH_TOOL).
void registerTelemetryBenchmarks();

}  // namespace Korvane::Ravlon::bench
