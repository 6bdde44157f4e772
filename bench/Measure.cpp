/*
 * Registers benchmark bodies with Google Benchmark and turns the totals of their loops into
 * counters per operation. A registered body receives its scope and passes it to measure(), which
 * brackets the loop with the callgrind calls and ends in report(). The reference benchmarks leave
 * their costs in variables shared by the whole run, without a lock, and later reports divide by or
 * subtract them. The references therefore have to run first; only the floor can be measured
 * afterwards on demand.
 */
#include "Measure.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "Floor.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define RAVLON_BENCH_HAVE_CALLGRIND 1
#endif

namespace Korvane::Ravlon::bench {

namespace {

// Zero in either cost means not measured yet; the ratios that need it are then left out.
double floorNs = 0;
bool failed = false;
double adapterNsPerExchange = 0;

// Returns 0, meaning no fixed count, when the variable is unset, is not a number, or is zero or
// negative.
std::int64_t iterationsFromEnvironment() {
    const char* text = std::getenv("RAVLON_BENCH_ITERATIONS");
    if (text == nullptr) return 0;
    const long long n = std::atoll(text);
    return n > 0 ? n : 0;
}

void registerScope(const Scope& scope, Body body) {
    // The lambda holds copies of the body and scope, because it runs long after this function has
    // returned.
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        scope.name.c_str(), [body, scope](benchmark::State& state) { body(state, scope); });
    if (const std::int64_t n = iterationsFromEnvironment(); n > 0) b->Iterations(n);
}

}  // namespace

bool fixedIterations() { return iterationsFromEnvironment() > 0; }

void fail(benchmark::State& state, const char* what) {
    // SkipWithError ends only this benchmark; the flag stays set for the rest of the run.
    failed = true;
    state.SkipWithError(what);
}

bool anyFailed() { return failed; }

void add(const std::string& name, Body body, std::int64_t opsPerIteration) {
    registerScope(Scope{name, opsPerIteration, nullptr, Reference::None}, std::move(body));
}

void addReference(const std::string& name, Reference reference, Body body) {
    registerScope(Scope{name, 1, nullptr, reference}, std::move(body));
}

double floorNanoseconds() {
    // When the floor benchmark was filtered out, measure the floor once here.
    // A run with a fixed iteration count (callgrind) skips that and reports no
    // ratio: it counts instructions, and timing is not its business.
    if (floorNs <= 0 && !fixedIterations()) floorNs = calibrateFloor();
    return floorNs;
}

void callgrindBegin() {
#ifdef RAVLON_BENCH_HAVE_CALLGRIND
    // Drops the instructions of the set-up and the first operation, so that the dump holds the
    // loop alone.
    CALLGRIND_ZERO_STATS;
#endif
}

void callgrindEnd([[maybe_unused]] const Scope& scope, [[maybe_unused]] std::int64_t operations) {
#ifdef RAVLON_BENCH_HAVE_CALLGRIND
    // measure() reads the allocation count after this call, so building the label in an ordinary
    // run could add its own allocations to the result.
    if (RUNNING_ON_VALGRIND) {
        const std::string label = "ravlon:" + scope.name + ":" + std::to_string(operations);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
#endif
}

double report(benchmark::State& state, const Scope& scope, std::chrono::nanoseconds elapsed,
              std::uint64_t allocations, std::uint64_t exchanges) {
    // 1000 iterations of a batch of 7 reads make 7000 operations.
    const double operations =
        static_cast<double>(state.iterations()) * static_cast<double>(scope.opsPerIteration);
    if (operations <= 0) return 0;
    const double ns = static_cast<double>(elapsed.count()) / operations;
    // Stored before floorNanoseconds() is called below, so the floor benchmark is compared with
    // itself, gets ratio 1 and triggers no calibration.
    if (scope.reference == Reference::Floor) floorNs = ns;
    state.counters["ns_per_op"] = ns;
    state.counters["allocs_per_op"] = static_cast<double>(allocations) / operations;
    state.counters["ops_per_iter"] = static_cast<double>(scope.opsPerIteration);
    const double exchangesPerOp = static_cast<double>(exchanges) / operations;
    if (scope.adapter != nullptr) state.counters["exchanges_per_op"] = exchangesPerOp;
    if (scope.reference == Reference::InstantAdapter && exchangesPerOp > 0) {
        adapterNsPerExchange = ns / exchangesPerOp;
    }
    if (const double floor = floorNanoseconds(); floor > 0) {
        state.counters["floor_ratio"] = ns / floor;
        // With 300 ns per operation, a floor of 50 ns and two exchanges of 40 ns each, floor_ratio
        // is 6 and lib_floor_ratio is (300 - 80) / 50 = 4.4.
        if (scope.reference == Reference::None && exchangesPerOp > 0 && adapterNsPerExchange > 0) {
            state.counters["lib_floor_ratio"] =
                (ns - exchangesPerOp * adapterNsPerExchange) / floor;
        }
    }
    return ns;
}

}  // namespace Korvane::Ravlon::bench
