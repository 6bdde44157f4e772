// The allocation counter of the benchmarks counts what it must.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::bench {
namespace {

// Where the test's allocations escape to, so that the compiler keeps them.
void* volatile sink = nullptr;

TEST(AllocationCounter, CountsEachAllocationOfTheProgram) {
    const std::uint64_t before = allocationCount();
    auto one = std::make_unique<int>(1);
    sink = one.get();
    std::vector<int> many(16);
    sink = many.data();
    std::unique_ptr<int[]> array(new int[4]);
    sink = array.get();
    EXPECT_EQ(allocationCount() - before, 3u);
}

TEST(AllocationCounter, CountsAllocationsMadeInsideTheLibrary) {
    UsbBackendOptions none;
    none.enableHid = false;
    none.enableLegacy = false;
    const std::uint64_t before = allocationCount();
    const std::shared_ptr<UsbIo> layer = makeHardwareUsbIo(none);
    ASSERT_NE(layer, nullptr);
    EXPECT_GE(allocationCount() - before, 1u);
}

TEST(AllocationCounter, CountsNothingWhereNothingIsAllocated) {
    std::vector<int> reserved;
    reserved.reserve(8);
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < 8; ++i) reserved.push_back(i);
    EXPECT_EQ(allocationCount() - before, 0u);
}

}  // namespace
}  // namespace Korvane::Ravlon::bench
