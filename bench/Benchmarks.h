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

}  // namespace Korvane::Ravlon::bench
