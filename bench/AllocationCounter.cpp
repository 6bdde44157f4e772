// Replaced global operator new and delete that count every allocation.
//
// The program that links this file provides the definitions; the shared
// library's calls to operator new resolve to them as well, so allocations
// made inside the library are counted too. Storage comes from malloc.
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace Korvane::Ravlon::bench {

namespace {

// Constant-initialized, so allocations made while other static objects are constructed, before
// main(), are counted as well.
std::atomic<std::uint64_t> allocations{0};

// Adds to the counter before asking for storage, so a request that fails is counted too. Relaxed
// order is enough because only the number matters and no other data is published through it.
// Failure comes back as null, which the nothrow forms return as it is.
void* allocate(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-size new must still yield a non-null pointer, but malloc(0) may return null, which
    // orThrow() would turn into bad_alloc.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // posix_memalign accepts only multiples of the pointer size. With 8-byte pointers a request
    // for alignment 4 is raised to 8, while 64 stays 64.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    // Failure is reported through the return value, not through p, so p is used only when the
    // result is 0.
    return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void* orThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// The counter is never reset and delete does not lower it, so a caller takes the difference of two
// readings.
std::uint64_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }

}  // namespace Korvane::Ravlon::bench

using Korvane::Ravlon::bench::allocate;
using Korvane::Ravlon::bench::allocateAligned;
using Korvane::Ravlon::bench::orThrow;

// Each form of new calls one of the two helpers directly and not another form, so one call adds
// exactly one to the counter.
void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    return orThrow(allocateAligned(size, a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return orThrow(allocateAligned(size, a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}

// Storage from malloc and from posix_memalign is both released with free, so every form of delete
// can ignore its size and alignment. Deleting null does nothing, because free accepts null.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
