// The table of pipe handles.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "platform/HandleTable.h"

namespace Korvane::Ravlon::platform {
namespace {

TEST(HandleTable, HandsOutDistinctSmallHandlesNeverZeroOrMinusOne) {
    HandleTable<std::string> table;
    const auto a = table.add("a");
    const auto b = table.add("b");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(table.find(a), "a");
    EXPECT_EQ(table.find(b), "b");
    EXPECT_FALSE(table.find(0));
    EXPECT_FALSE(table.find(-1));
}

TEST(HandleTable, RemovedHandleIsGoneAndNotReusedSoon) {
    HandleTable<std::string> table;
    const auto a = table.add("a");
    EXPECT_TRUE(table.remove(a));
    EXPECT_FALSE(table.find(a));
    EXPECT_FALSE(table.remove(a));
    EXPECT_NE(table.add("b"), a);
}

TEST(HandleTable, RemovingZeroMinusOneOrForeignHandlesChangesNothing) {
    HandleTable<std::string> table;
    const auto a = table.add("a");
    EXPECT_FALSE(table.remove(0));
    EXPECT_FALSE(table.remove(-1));
    EXPECT_FALSE(table.remove(a + 1000));
    EXPECT_EQ(table.size(), 1u);
}

TEST(HandleTable, WrapsToOneAndSkipsHandlesStillInUse) {
    HandleTable<std::string> table;
    const auto first = table.add("first");  // 1, still open
    table.restartCountAt(std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(table.add("max"), std::numeric_limits<std::int32_t>::max());
    const auto wrapped = table.add("wrapped");
    EXPECT_EQ(wrapped, 2);
    EXPECT_EQ(table.find(first), "first");
}

TEST(HandleTable, FoundEntryOutlivesRemoval) {
    HandleTable<std::shared_ptr<int>> table;
    const auto h = table.add(std::make_shared<int>(7));
    const auto copy = table.find(h);
    table.remove(h);
    ASSERT_TRUE(copy);
    EXPECT_EQ(**copy, 7);
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
