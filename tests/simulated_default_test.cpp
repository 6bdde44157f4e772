// RAVLON_ADAPTER=sim: the default constructor reaches the simulated adapter.
// A program of its own, since the default layer reads the environment once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {
namespace {

// The default board's regulator at 0xB0 reports CAPABILITY (0x19) 0xB0.
TEST(SimulatedDefault, EnvironmentSelectsTheSimulatedBoard) {
    ::setenv("RAVLON_ADAPTER", "sim", 1);
    Ravlon server;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(server.getHID());
    std::uint32_t capability = 0;
    ASSERT_EQ(server.buildReadHID(ReadWriteByte, 0x19, 0xB0, capability, 0), Successful);
    EXPECT_EQ(capability, 0xB0u);
}

}  // namespace
}  // namespace Korvane::Ravlon
