// The simulator is not the core library's default: RAVLON_ADAPTER=sim finds
// no adapter until a program installs the simulated adapter as the default
// layer, and then the default constructor reaches it. Each case is a process
// of its own, since the built-in default reads the environment once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "support/Environment.h"

namespace Korvane::Ravlon {
namespace {

TEST(SimulatedDefault, EnvironmentAloneFindsNoAdapter) {
    testing::setEnvironment("RAVLON_ADAPTER", "sim");
    Ravlon server;
    EXPECT_NE(server.OpenPort(), Successful);
    std::uint32_t capability = 0;
    EXPECT_NE(server.get_Data(ReadWriteByte, 0x19, 0xB0, capability), Successful);
}

// The default board's regulator at 0xB0 reports CAPABILITY (0x19) 0xB0.
TEST(SimulatedDefault, InstalledSimulatorIsWhatTheDefaultConstructorReaches) {
    setDefaultUsbIo(
        std::make_shared<SimulatedAdapter>(defaultSimulatedBoard(), AdapterPresence::Both));
    Ravlon server;
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_TRUE(server.getHID());
    std::uint32_t capability = 0;
    ASSERT_EQ(server.buildReadHID(ReadWriteByte, 0x19, 0xB0, capability, 0), Successful);
    EXPECT_EQ(capability, 0xB0u);
    setDefaultUsbIo(nullptr);
}

}  // namespace
}  // namespace Korvane::Ravlon
