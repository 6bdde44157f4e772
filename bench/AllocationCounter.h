// Counts the heap allocations of the whole process.
//
// The benchmark programs replace the global operator new and delete (see
// AllocationCounter.cpp). Every allocation made through them, by the library
// or by anything else, adds one to a process-wide counter, so a benchmark can
// tell how many allocations its operation makes per call.
#pragma once

#include <cstdint>

namespace Korvane::Ravlon::bench {

// Allocations made so far through any form of operator new.
std::uint64_t allocationCount() noexcept;

}  // namespace Korvane::Ravlon::bench
