// Batched QUERY: the same bytes on the bus as the process call made alone,
// four to a frame, answers in queue order; a device without QUERY fails the
// frame; outside bundle mode nothing is queued.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace {

using namespace Korvane::Ravlon;

struct Rig {
    explicit Rig(const SimulatedBoard& board = defaultSimulatedBoard())
        : sim(std::make_shared<SimulatedAdapter>(board)), server(sim) {
        EXPECT_EQ(server.OpenPort(), Successful);
        sim->enableTranscript();
    }
    // QUERY of one command at `address` alone in a bundle: the flush's
    // status, and the answer in `answer`.
    Status queryAlone(std::uint8_t command, std::uint8_t address, std::uint32_t& answer) {
        std::array<std::uint32_t, 1> slots{};
        std::int32_t next = 0;
        server.setBundle(true);
        EXPECT_EQ(server.get_QueryBundle(command, address, slots, next), Bundle);
        Status last = Failed;
        server.setBundle(false, slots, next, last);
        EXPECT_EQ(next, 1);
        answer = slots[0];
        return last;
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

TEST(QueryBundle, TheBusSeesTheProcessCallMadeAlone) {
    Rig alone;
    std::array<std::uint8_t, 2> bytes{0x8B};
    std::int32_t count = 1;
    ASSERT_EQ(alone.server.buildWriteBlockReadBlockHID(pmbus::kQuery, 0xB0, count, bytes, false),
              Successful);
    EXPECT_EQ(count, 1);

    Rig batched;
    std::uint32_t answer = 0;
    EXPECT_EQ(batched.queryAlone(0x8B, 0xB0, answer), Successful);
    EXPECT_EQ(answer, bytes[0]);
    EXPECT_EQ(batched.sim->transcript(), alone.sim->transcript());
    EXPECT_EQ(batched.sim->transcript(), "S B0 W A 1A A 01 A 8B A Sr B1 R A 01 A A0 N P\n");
}

TEST(QueryBundle, QueriesShareFramesAndAnswerInQueueOrder) {
    Rig rig;
    // Supported and unsupported commands of the core regulator, and a read
    // of PAGE between them.
    const std::uint8_t commands[] = {0x88, 0x89, 0x8B, 0x03, 0x97, 0x79, 0x9A, 0x20};
    const std::uint32_t answers[] = {0xA0, 0x00, 0xA0, 0xDC, 0x00, 0xBC, 0xBC, 0xBC};
    std::array<std::uint32_t, 9> slots{};
    std::int32_t next = 0;
    const std::uint64_t before = rig.sim->framesExecuted();
    rig.server.setBundle(true);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(rig.server.get_QueryBundle(commands[i], 0xB0, slots, next), Failed);
    EXPECT_NE(rig.server.get_DataBundle(ReadWriteByte, pmbus::kPage, 0xB0, slots, next), Failed);
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_NE(rig.server.get_QueryBundle(commands[i], 0xB0, slots, next), Failed);
    Status last = Failed;
    rig.server.setBundle(false, slots, next, last);
    EXPECT_EQ(last, Successful);
    ASSERT_EQ(next, 9);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(slots[i < 4 ? i : i + 1], answers[i]) << "command " << int(commands[i]);
    EXPECT_EQ(slots[4], 0u);  // PAGE
    // 8 x 7 pairs and a byte read: two frames of four queries and one more.
    EXPECT_EQ(rig.sim->framesExecuted() - before, 3u);
    // An unsupported command asked about is not flagged.
    EXPECT_EQ(rig.sim->pmbusDevice(0xB0)->value(pmbus::kStatusCml), 0u);
}

TEST(QueryBundle, ADeviceWithoutQueryFailsTheFrame) {
    Rig rig(*parseSimulatedBoard("device 0xB0 name old\n  byte 0x1A 0x00 ro\n"));
    std::uint32_t answer = 0;
    EXPECT_NE(rig.queryAlone(0x88, 0xB0, answer), Successful);
}

TEST(QueryBundle, OutsideBundleModeNothingIsQueued) {
    Rig rig;
    std::array<std::uint32_t, 1> slots{};
    std::int32_t next = 0;
    EXPECT_EQ(rig.server.get_QueryBundle(0x88, 0xB0, slots, next), Failed);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(rig.sim->transcript(), "");
}

}  // namespace
