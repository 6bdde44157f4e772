// The groups of benchmarks, registered by main() in this order.
#pragma once

namespace Korvane::Ravlon::bench {

void registerFloorBenchmark();
void registerBatchedReadBenchmarks();
void registerScaledBenchmarks();
void registerConversionBenchmarks();

}  // namespace Korvane::Ravlon::bench
