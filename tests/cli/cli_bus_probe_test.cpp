// The tool's bus probe on the simulated default board, in process: one frame
// per probed address, and the probe kind each address range gets.
#include <gtest/gtest.h>

#ifdef RAVLON_CLI_CORE

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BusProbe.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace {

using namespace Korvane::Ravlon;

struct Board {
    Board() : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->enableTranscript();
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(BusProbe, OneFramePerAddressAndTheDefaultBoardFound) {
    Board b;
    const std::uint64_t before = b.sim->framesExecuted();
    EXPECT_EQ(cli::answeringAddresses(b.server),
              (std::vector<std::uint8_t>{0x40, 0xB0, 0xB4, 0xB8}));
    EXPECT_EQ(b.sim->framesExecuted() - before, 0x77u - 0x03u + 1u);
    // One bus transaction per address, no clean-up afterwards.
    EXPECT_EQ(lines(b.sim->transcript()).size(), 0x77u - 0x03u + 1u);
}

TEST(BusProbe, ReadRangesGetAReceiveByteAndTheRestAQuickWrite) {
    struct Case {
        std::uint8_t address;  // 8-bit address byte
        const char* transcript;
    };
    const Case cases[] = {
        {0x06, "S 06 W N P"},  // first probed address, nobody there
        {0x40, "S 40 W A P"},  // a device, quick write
        {0x5E, "S 5E W N P"},  // 0x2F: last quick write below the first read range
        {0x60, "S 61 R N P"},  // 0x30: first of the read range
        {0x6E, "S 6F R N P"},  // 0x37: last of it
        {0x70, "S 70 W N P"},  // 0x38: quick write again
        {0x9E, "S 9E W N P"},  // 0x4F
        {0xA0, "S A1 R N P"},  // 0x50
        {0xBE, "S BF R N P"},  // 0x5F
        {0xC0, "S C0 W N P"},  // 0x60
        {0xEE, "S EE W N P"},  // 0x77: last probed address
    };
    for (const Case& c : cases) {
        Board b;
        EXPECT_EQ(cli::answers(b.server, c.address), c.address == 0x40) << int(c.address);
        EXPECT_EQ(b.sim->transcript(), std::string(c.transcript) + "\n") << int(c.address);
    }
    // A device in a read range answers the Receive Byte with a byte of its own.
    Board b;
    EXPECT_TRUE(cli::answers(b.server, 0xB0));
    const std::string t = b.sim->transcript();
    EXPECT_EQ(t.rfind("S B1 R A ", 0), 0u) << t;
    EXPECT_EQ(t.substr(t.size() - 5), " N P\n") << t;
}

}  // namespace

#endif
