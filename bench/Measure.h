// The measuring loop shared by all benchmarks.
//
// measure() runs a benchmark's body once per iteration and reports, beside
// Google Benchmark's own times, the library's cost per operation:
//
//   ns_per_op         wall time of the loop per operation
//   floor_ratio       ns_per_op over the floor's ns_per_op of the same run
//   lib_floor_ratio   the same without the instant adapter's share (its own
//                     ns per exchange, measured in the same run, times the
//                     exchanges per operation): the library's own work
//   allocs_per_op     heap allocations per operation
//   exchanges_per_op  frames sent to the adapter per operation
//   ops_per_iter      operations in one iteration of the body
//
// An iteration may hold several operations (a batch delivers several slots);
// every figure is then divided by their number. Under callgrind the loop's
// instructions are dumped once per run, labelled "ravlon:<name>:<operations>",
// so that a script can divide them by the number of operations.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "AllocationCounter.h"
#include "InstantUsbIo.h"

namespace Korvane::Ravlon::bench {

// The two references of a run: their ns_per_op is kept for the benchmarks
// that follow them.
enum class Reference { None, Floor, InstantAdapter };

struct Scope {
    std::string name;  // the benchmark's name
    std::int64_t opsPerIteration = 1;
    const InstantUsbIo* adapter = nullptr;  // counts exchanges when given
    Reference reference = Reference::None;

    Scope with(const InstantUsbIo& counted) const {
        Scope s = *this;
        s.adapter = &counted;
        return s;
    }
};

// Registers a benchmark. With RAVLON_BENCH_ITERATIONS set in the environment
// every benchmark runs exactly that many iterations (for callgrind).
using Body = std::function<void(benchmark::State&, const Scope&)>;
void add(const std::string& name, Body body, std::int64_t opsPerIteration = 1);
// A reference benchmark, registered before those that refer to it.
void addReference(const std::string& name, Reference reference, Body body);

// Marks the benchmark as failed: an operation that did not succeed is never
// reported as the cost of the operation, and the program's exit status then
// tells the smoke run that something failed.
void fail(benchmark::State& state, const char* what);
bool anyFailed();

// True when RAVLON_BENCH_ITERATIONS fixes the iteration count.
bool fixedIterations();

// The floor's cost per operation in this run, in ns; 0 when not known.
double floorNanoseconds();

// Callgrind's view of the loop: zeroed before, dumped after.
void callgrindBegin();
void callgrindEnd(const Scope& scope, std::int64_t operations);

// Sets the counters listed above; returns ns_per_op.
double report(benchmark::State& state, const Scope& scope, std::chrono::nanoseconds elapsed,
              std::uint64_t allocations, std::uint64_t exchanges);

template <class Loop>
double measure(benchmark::State& state, const Scope& scope, Loop&& body) {
    const std::uint64_t exchanges0 = scope.adapter ? scope.adapter->exchanges() : 0;
    const std::uint64_t allocations0 = allocationCount();
    callgrindBegin();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const auto stop = std::chrono::steady_clock::now();
    callgrindEnd(scope, state.iterations() * scope.opsPerIteration);
    const std::uint64_t allocations = allocationCount() - allocations0;
    const std::uint64_t exchanges = scope.adapter ? scope.adapter->exchanges() - exchanges0 : 0;
    return report(state, scope, stop - start, allocations, exchanges);
}

}  // namespace Korvane::Ravlon::bench
