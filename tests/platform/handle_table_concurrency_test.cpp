// The handle table used from several threads at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/HandleTable.h"

namespace Korvane::Ravlon::platform {
namespace {

TEST(HandleTableConcurrency, ThreadsOpeningAndClosingGetUniqueHandles) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    HandleTable<int> table;
    std::vector<std::vector<std::int32_t>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const auto h = table.add(t);
                const auto found = table.find(h);
                if (!found || *found != t) return;  // shows as a missing handle below
                if (i % 2 == 0) {
                    table.remove(h);
                } else {
                    kept[t].push_back(h);
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    std::set<std::int32_t> distinct;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kept[t].size(), kRounds / 2u);
        for (const auto h : kept[t]) {
            EXPECT_EQ(table.find(h), t);
            distinct.insert(h);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kRounds / 2));
    EXPECT_EQ(table.size(), distinct.size());
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
