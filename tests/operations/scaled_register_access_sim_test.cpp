// Scaled register access end to end against simulated PMBus devices whose
// VOUT_MODE differs between pages: the exponent must come from the page the
// device has selected, and written set-points must land as the right words.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

constexpr std::uint8_t kRegulator = 0xB0;
constexpr std::uint8_t kVoutCommand = 0x21;
constexpr std::uint8_t kReadVout = 0x8B;
constexpr std::uint8_t kIoutLimit = 0x46;  // a LINEAR11 set-point
constexpr std::uint8_t kReadIout = 0x8C;

// Page 0 reads the same READ_VOUT word as page 1, but with another exponent.
constexpr std::string_view kBoard = R"(
device 0xB0 pages 2
  linear11 0x46 40.0
  page 0
  vout_mode -9
  word 0x21 0x0266
  word 0x8B 0x0266 ro
  linear11 0x8C 15.25 ro
  page 1
  vout_mode -12
  word 0x21 0x3333
  word 0x8B 0x0266 ro
  linear11 0x8C -4.5 ro
device 0xC0
  word 0x8B 0x0100 ro
)";

SimulatedBoard board() {
    BoardParseError error;
    auto parsed = parseSimulatedBoard(kBoard, &error);
    EXPECT_TRUE(parsed.has_value()) << error.line << ": " << error.message;
    return parsed.value_or(SimulatedBoard{});
}

struct ScaledAccessSim : ::testing::TestWithParam<AdapterPresence> {
    std::shared_ptr<SimulatedAdapter> sim = std::make_shared<SimulatedAdapter>(board(), GetParam());
    Ravlon server{sim};
    std::shared_ptr<PmbusDevice> regulator = sim->pmbusDevice(kRegulator);

    void SetUp() override {
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_EQ(server.getHID(), GetParam() == AdapterPresence::Hid);
        ASSERT_NE(regulator, nullptr);
    }
    void selectPage(std::uint8_t page) { regulator->setPage(page); }
};

TEST_P(ScaledAccessSim, GetLinearUsesTheExponentOfTheSelectedPage) {
    server.setPecOption(1);  // has no effect on the scaled accessors
    const double expected[] = {0x266 / 512.0, 0x266 / 4096.0};
    for (std::uint8_t page : {0, 1, 0}) {
        selectPage(page);
        double val = 0;
        std::uint32_t raw = 0;
        ASSERT_EQ(server.get_Linear(kReadVout, kRegulator, val, raw, ReadWriteWord), Successful);
        EXPECT_EQ(raw, 0x266u);
        EXPECT_EQ(val, expected[page]) << page;
        EXPECT_EQ(val, regulator->linear16(kReadVout, page)) << page;
    }
}

TEST_P(ScaledAccessSim, PutLinearWritesTheSelectedPageWithItsExponent) {
    server.setPecOption(2);
    selectPage(1);
    ASSERT_EQ(server.put_Linear(kVoutCommand, kRegulator, 1.2, false, ReadWriteWord), Successful);
    EXPECT_EQ(regulator->value(kVoutCommand, 1), 0x1333);
    EXPECT_EQ(regulator->value(kVoutCommand, 0), 0x0266);  // the other page is untouched

    selectPage(0);
    ASSERT_EQ(server.put_Linear(kVoutCommand, kRegulator, 0.75, false, ReadWriteWord), Successful);
    EXPECT_EQ(regulator->value(kVoutCommand, 0), 0x0180);
    double val = 0;
    std::uint32_t raw = 0;
    ASSERT_EQ(server.get_Linear(kVoutCommand, kRegulator, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(val, 0.75);
    EXPECT_EQ(regulator->writesDiscarded(), 0u);
}

// Set-points whose mantissa lands in 0x8000..0xFFFF are the words the device
// reads as those values; one beyond 16 bits reaches no register.
TEST_P(ScaledAccessSim, PutLinearWritesUnsignedMantissasAndRefusesWiderOnes) {
    selectPage(1);  // exponent -12: 0x8000 is 8 V
    ASSERT_EQ(server.put_Linear(kVoutCommand, kRegulator, 10.0, false, ReadWriteWord), Successful);
    ASSERT_EQ(regulator->value(kVoutCommand, 1), 0xA000);
    EXPECT_EQ(PMBusFloatConverter::decodeLinear16Unsigned(0xA000, 0x14), 10.0);

    const auto applied = regulator->writesApplied();
    EXPECT_EQ(server.put_Linear(kVoutCommand, kRegulator, 16.0, false, ReadWriteWord), Failed);
    EXPECT_EQ(regulator->value(kVoutCommand, 1), 0xA000);
    EXPECT_EQ(regulator->writesApplied(), applied);
}

TEST_P(ScaledAccessSim, LiteralRoundTripsThroughTheDevice) {
    server.setPecOption(1);
    ASSERT_EQ(server.put_Literal(kIoutLimit, kRegulator, 30.5, false, ReadWriteWord), Successful);
    const auto word = regulator->value(kIoutLimit, 0);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(*word, PMBusFloatConverter::float2unsigned(30.5f));
    EXPECT_EQ(decodeLinear11(*word), 30.5);  // the device's own reading of it

    double val = 0;
    std::uint32_t raw = 0;
    ASSERT_EQ(server.get_Literal(kIoutLimit, kRegulator, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(raw, *word);
    EXPECT_EQ(val, 30.5);

    selectPage(1);
    ASSERT_EQ(server.get_Literal(kReadIout, kRegulator, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(val, -4.5);
    EXPECT_EQ(raw, regulator->value(kReadIout, 1));
}

TEST_P(ScaledAccessSim, ADeviceThatDoesNotAnswerGetsNoRegisterAccess) {
    regulator->setAnswering(false);
    const auto before = sim->framesExecuted();
    double val = 9;
    std::uint32_t raw = 9;
    EXPECT_EQ(server.get_Linear(kReadVout, kRegulator, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(val, 9.0);
    EXPECT_EQ(raw, 9u);
    EXPECT_EQ(server.put_Linear(kVoutCommand, kRegulator, 1.0, false, ReadWriteWord), Failed);
    EXPECT_EQ(server.get_Literal(kReadIout, kRegulator, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(val, 9.0);
    regulator->setAnswering(true);
    EXPECT_EQ(regulator->value(kVoutCommand, 0), 0x0266);
    // The first frame of each operation found no device. A legacy first
    // frame ends without STOP, so its failure is followed by the frame that
    // ends the transaction.
    const std::uint64_t perOperation = GetParam() == AdapterPresence::Hid ? 1 : 2;
    EXPECT_EQ(sim->framesExecuted() - before, 3 * perOperation);
    EXPECT_FALSE(sim->busHeld());
}

TEST_P(ScaledAccessSim, ADeviceWithoutVoutModeRefusesLinearAccess) {
    double val = 0;
    std::uint32_t raw = 0;
    EXPECT_EQ(server.get_Linear(kReadVout, 0xC0, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(server.put_Linear(kReadVout, 0xC0, 1.0, false, ReadWriteWord), Failed);
    EXPECT_EQ(sim->pmbusDevice(0xC0)->writesApplied(), 0u);
    EXPECT_EQ(server.get_Literal(kReadVout, 0xC0, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(raw, 0x100u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ScaledAccessSim,
                         ::testing::Values(AdapterPresence::Hid, AdapterPresence::Legacy),
                         [](const auto& info) {
                             return info.param == AdapterPresence::Hid ? "Hid" : "Legacy";
                         });

// Every rail of the ready-made board reads back through get_Linear as the
// device's own LINEAR16 reading of it, with each page's VOUT_MODE exponent.
TEST(ScaledAccessDefaultBoard, EveryRailReadsBackWithItsPagesExponent) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    for (std::uint8_t address : {std::uint8_t{0xB0}, std::uint8_t{0xB4}}) {
        auto device = sim->pmbusDevice(address);
        ASSERT_NE(device, nullptr);
        EXPECT_NE(device->voutExponent(0), device->voutExponent(1)) << int{address};
        for (std::uint8_t page : {0, 1}) {
            device->setPage(page);
            double val = 0;
            std::uint32_t raw = 0;
            ASSERT_EQ(server.get_Linear(kReadVout, address, val, raw, ReadWriteWord), Successful);
            EXPECT_EQ(val,
                      decodeLinear16(static_cast<std::uint16_t>(raw), *device->voutExponent(page)));
            EXPECT_EQ(val, device->linear16(kReadVout, page));
        }
    }
}

// In bundle mode the set-points wait in the batch; the VOUT_MODE read does not.
TEST(ScaledAccessBundle, WritesReachTheDeviceAtTheFlush) {
    auto sim = std::make_shared<SimulatedAdapter>(board());
    Ravlon server(sim);
    ASSERT_EQ(server.OpenPort(), Successful);
    auto regulator = sim->pmbusDevice(kRegulator);
    ASSERT_FALSE(server.setBundle(true));
    ASSERT_EQ(server.put_Linear(kVoutCommand, kRegulator, 1.0, false, ReadWriteWord), Successful);
    ASSERT_EQ(server.put_Literal(kIoutLimit, kRegulator, 20.0, false, ReadWriteWord), Successful);
    EXPECT_EQ(sim->framesExecuted(), 1u);  // the VOUT_MODE read alone
    EXPECT_EQ(regulator->value(kVoutCommand, 0), 0x0266);

    ASSERT_EQ(server.flushOutputBuf(), Successful);
    EXPECT_EQ(regulator->value(kVoutCommand, 0), 0x0200);
    EXPECT_EQ(regulator->value(kIoutLimit, 0), PMBusFloatConverter::float2unsigned(20.0f));
}

}  // namespace
}  // namespace Korvane::Ravlon
