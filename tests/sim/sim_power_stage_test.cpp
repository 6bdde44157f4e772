// The simulated power stage through the library, on a clock the test moves:
// OPERATION and its margins, ramps, VOUT_MAX, the readings that follow the
// output, fault responses, WRITE_PROTECT, the user store and SMBALERT#.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kSa = 0xC0;  // 8-bit address byte
constexpr std::uint8_t kOperation = 0x01, kClearFaults = 0x03, kWriteProtect = 0x10, kStore = 0x15,
                       kRestore = 0x16, kVoutCommand = 0x21, kVoutMax = 0x24, kStatusByte = 0x78,
                       kStatusWord = 0x79, kStatusVout = 0x7A, kStatusTemperature = 0x7D,
                       kStatusCml = 0x7E, kReadVin = 0x88, kReadIin = 0x89, kReadVout = 0x8B,
                       kReadIout = 0x8C, kReadTemperature = 0x8D, kReadPout = 0x96, kReadPin = 0x97;

// A 1.2 V rail at 10 A from 12 V, 80 % efficient, 0.5 C/W; the load steps to
// 20 A at 1 s.
const std::string kStageBoard = R"(
device 0xC0 name stage
  byte 0x01 0x80
  byte 0x02 0x1A
  send 0x03
  byte 0x10 0x00
  send 0x15
  send 0x16
  byte 0x78 0x00 ro
  word 0x79 0x0000 ro
  byte 0x7A 0x00 ro
  byte 0x7B 0x00 ro
  byte 0x7D 0x00 ro
  byte 0x7E 0x00 ro
  byte 0x50 0x80
  linear11 0x4F 110.0
  linear11 0x27 0.01
  linear11 0x60 5
  linear11 0x61 10
  vout_mode -12
  linear16 0x21 1.2
  linear16 0x24 1.5
  linear16 0x25 1.26
  linear16 0x26 1.14
  linear16 0x40 1.55
  linear16 0x44 1.0
  linear16 0x8B 1.2 ro
  linear11 0x8C 10.0 ro
  linear11 0x88 12.0 ro
  linear11 0x89 0 ro
  linear11 0x8D 40.0 ro
  linear11 0x96 0 ro
  linear11 0x97 0 ro
  power_stage store_busy 20
  efficiency 0.8
  thermal 0.5
  step 0x8C 20.0 at 1
)";

class PowerStageTest : public ::testing::Test {
protected:
    // Builds a new simulator and library object for a board. SetUp() loads the standard board, and
    // a test may call this again to replace it, after which device pointers must be fetched anew.
    // An ASSERT that fails here leaves only this function, not the test that called it.
    void load(const std::string& text, NvmStorage storage = {}) {
        BoardParseError error;
        const auto board = parseSimulatedBoard(text, &error);
        ASSERT_TRUE(board) << error.line << ": " << error.message;
        sim = std::make_shared<SimulatedAdapter>();
        // The storage has to be in place before the board is loaded, because a device with a store
        // takes its power-up values from it.
        sim->setNvmStorage(std::move(storage));
        sim->loadBoard(*board);
        for (const auto& d : board->devices)
            sim->pmbusDevice(d.address)->setClock([this] { return now; });
        server = std::make_unique<Ravlon>(sim);
        ASSERT_EQ(server->OpenPort(), Successful);
    }
    void SetUp() override { load(kStageBoard); }

    // A failed read is recorded with the command code in hex, and the test goes on.
    std::uint32_t get(BusProtocol kind, std::uint8_t code, std::uint16_t sa = kSa) {
        std::uint32_t value = 0;
        EXPECT_EQ(server->get_Data(kind, code, sa, value), Successful)
            << std::hex << unsigned{code};
        return value;
    }
    std::uint32_t byte(std::uint8_t code) { return get(ReadWriteByte, code); }
    std::uint32_t word(std::uint8_t code) { return get(ReadWriteWord, code); }
    double linear11(std::uint8_t code) { return PMBusFloatConverter::unsigned2literal(word(code)); }
    // 0x14 is the mode byte for the board's exponent of -12: its low five bits, 10100, are -12 in
    // two's complement. One step is 1/4096 V, well inside the 0.001 V tolerance of the checks.
    // This must change together with the board's vout_mode line.
    double vout(std::uint8_t code) {
        return PMBusFloatConverter::decodeLinear16Unsigned(static_cast<std::uint16_t>(word(code)),
                                                           0x14);
    }
    // Returns the status without checking it, since several tests expect a refusal.
    Status put(BusProtocol kind, std::uint8_t code, std::uint32_t value) {
        return server->put_Data(kind, code, kSa, value, false, 0);
    }
    Status setVout(std::uint8_t code, double volts) {
        std::uint16_t w = 0;
        EXPECT_TRUE(PMBusFloatConverter::encodeLinear16Unsigned(volts, 0x14, w));
        return put(ReadWriteWord, code, w);
    }
    // 0x18 is the SMBus Alert Response Address as an address byte, 0x0C shifted left by one. The
    // byte received is the address of the device that alerted. A failed read means that nobody
    // answered, which is a normal result here.
    std::optional<std::uint8_t> alertResponse() {
        std::uint32_t value = 0;
        if (server->get_Data(ReceiveByte, 0, 0x18, value) != Successful) return std::nullopt;
        return static_cast<std::uint8_t>(value);
    }

    // Moves only when a test sets it, and load() does not reset it.
    milliseconds now{0};
    std::shared_ptr<SimulatedAdapter> sim;
    std::unique_ptr<Ravlon> server;
};

TEST_F(PowerStageTest, MarginsRampAtTheTransitionRate) {
    EXPECT_NEAR(vout(kReadVout), 1.2, 0.001);
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0xA8), Successful);  // on, margin high, act on faults
    now = milliseconds(3);
    EXPECT_NEAR(vout(kReadVout), 1.23, 0.001);  // 0.01 V/ms: half way after 3 of 6 ms
    now = milliseconds(6);
    EXPECT_NEAR(vout(kReadVout), 1.26, 0.001);
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x98), Successful);  // margin low
    // From 1.26 V down to 1.14 V is 0.12 V, which takes 12 ms at 0.01 V/ms, so the ramp begun at 6
    // ms ends exactly at 18 ms.
    now = milliseconds(18);
    EXPECT_NEAR(vout(kReadVout), 1.14, 0.001);
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x80), Successful);
    // The way back to 1.2 V takes 6 ms and is over at 24 ms. The next ramp, 0.1 V begun at 30 ms,
    // ends at 40 ms.
    now = milliseconds(30);
    EXPECT_NEAR(vout(kReadVout), 1.2, 0.001);
    ASSERT_EQ(setVout(kVoutCommand, 1.1), Successful);
    now = milliseconds(40);
    EXPECT_NEAR(vout(kReadVout), 1.1, 0.001);
    // Every level reached lies between the board's limits of 1.0 V (0x44) and 1.55 V (0x40), so no
    // flag may be set.
    EXPECT_EQ(word(kStatusWord), 0x0000u);
}

TEST_F(PowerStageTest, OffShowsOffAndOnRampsAfterTheDelay) {
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x00), Successful);
    // The clock has not moved, so the output drops at once and not along a ramp.
    EXPECT_NEAR(vout(kReadVout), 0.0, 0.001);
    EXPECT_EQ(linear11(kReadIout), 0.0);
    EXPECT_EQ(linear11(kReadPout), 0.0);
    EXPECT_EQ(word(kStatusWord), 0x0840u);  // POWER_GOOD#, OFF; no under-voltage while off
    EXPECT_EQ(byte(kStatusVout), 0x00u);
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x80), Successful);  // at 0 ms: 5 ms delay, 10 ms rise
    now = milliseconds(4);
    EXPECT_NEAR(vout(kReadVout), 0.0, 0.001);
    // The 5 ms delay leaves 5 of the 10 ms rise, which is half of 1.2 V.
    now = milliseconds(10);
    EXPECT_NEAR(vout(kReadVout), 0.6, 0.001);
    now = milliseconds(15);
    EXPECT_NEAR(vout(kReadVout), 1.2, 0.001);
    EXPECT_EQ(byte(kStatusVout), 0x00u) << "the rise is not an under-voltage";
    // Clears what the off period left behind, so that the status word below holds only conditions
    // that still apply.
    ASSERT_EQ(server->put_Data(SendByte, kClearFaults, kSa, 0, false, 0), Successful);
    EXPECT_EQ(word(kStatusWord), 0x0000u);
}

TEST_F(PowerStageTest, ASetPointAboveVoutMaxIsClampedWithItsWarning) {
    ASSERT_EQ(setVout(kVoutCommand, 1.6), Successful);
    // The ramp from 1.2 V to the 1.5 V limit needs 30 ms, so the output has long settled. It stays
    // below the 1.55 V over-voltage limit, which is why the warning is the only flag.
    now = milliseconds(100);
    EXPECT_NEAR(vout(kReadVout), 1.5, 0.001);
    EXPECT_EQ(byte(kStatusVout), 0x08u);  // VOUT_MAX_MIN warning
}

TEST_F(PowerStageTest, PowerFollowsTheOutputAndTheLoadStep) {
    EXPECT_NEAR(linear11(kReadPout), 12.0, 0.05);  // 1.2 V x 10 A
    EXPECT_NEAR(linear11(kReadPin), 15.0, 0.05);   // / 0.8
    EXPECT_NEAR(linear11(kReadIin), 1.25, 0.01);   // / 12 V
    // The value is not compared, but get() still reports a read that fails.
    linear11(kReadVin);
    EXPECT_NEAR(linear11(kReadTemperature), 46.0, 0.1);  // 40 C + 0.5 C/W x 12 W
    // The board's step line raises the load to 20 A at this moment, so the output power doubles to
    // 1.2 V x 20 A = 24 W.
    now = milliseconds(1000);
    EXPECT_NEAR(linear11(kReadIout), 20.0, 0.01);
    EXPECT_NEAR(linear11(kReadPout), 24.0, 0.05);
}

TEST_F(PowerStageTest, WriteProtectLevelsRefuseWritesWithTheCmlFlag) {
    struct Case {
        std::uint8_t level;
        bool operation, voutCommand, voutMax;
    };
    // Each lower level admits one more register: 0x80 none of the three, 0x40 OPERATION, 0x20 also
    // VOUT_COMMAND, and 0x00 all of them.
    for (const Case c : {Case{0x80, false, false, false}, Case{0x40, true, false, false},
                         Case{0x20, true, true, false}, Case{0x00, true, true, true}}) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(put(ReadWriteByte, kWriteProtect, c.level), Successful);
        EXPECT_EQ(put(ReadWriteByte, kOperation, 0x80) == Successful, c.operation);
        EXPECT_EQ(setVout(kVoutCommand, 1.15) == Successful, c.voutCommand);
        EXPECT_EQ(setVout(kVoutMax, 1.45) == Successful, c.voutMax);
        const bool refused = !(c.operation && c.voutCommand && c.voutMax);
        EXPECT_EQ(byte(kStatusCml), refused ? 0x80u : 0x00u);
        // A refused write must leave the register as it was, so VOUT_MAX reads 1.45 V only at
        // level 0x00.
        EXPECT_NEAR(vout(kVoutMax), c.voutMax ? 1.45 : 1.5, 0.001);
        // The protection has to come off first, or the two writes after it would be refused.
        // WRITE_PROTECT itself stays writable at every level. Resetting VOUT_MAX and the flags
        // gives the next case the same start.
        ASSERT_EQ(put(ReadWriteByte, kWriteProtect, 0x00), Successful);
        ASSERT_EQ(setVout(kVoutMax, 1.5), Successful);
        ASSERT_EQ(put(SendByte, kClearFaults, 0), Successful);
    }
    ASSERT_EQ(put(ReadWriteByte, kWriteProtect, 0x80), Successful);
    EXPECT_EQ(put(SendByte, kClearFaults, 0), Failed) << "a send byte is refused at its command";
}

TEST_F(PowerStageTest, OverTemperatureShutsDownLatchesAndAlerts) {
    // The added fault line still belongs to the stage, because it comes before the next device
    // line. It lets one temperature read pass before the value becomes 120 C, above the limit of
    // 110 C in 0x4F.
    load(kStageBoard + "  fault 0x8D 120.0 after 1\n" + R"(
device 0xC4 name quiet
  byte 0x78 0x00 ro
  byte 0x7E 0x00 ro
  send 0x03
)");
    EXPECT_EQ(alertResponse(), std::nullopt) << "nobody pulls SMBALERT# yet";
    linear11(kReadTemperature);
    linear11(kReadTemperature);  // 120 C: OT_FAULT, response 0x80 shuts down with no retry
    EXPECT_EQ(byte(kStatusTemperature), 0x80u);
    EXPECT_EQ(byte(kStatusByte) & 0x44u, 0x44u);  // OFF and TEMPERATURE
    EXPECT_NEAR(vout(kReadVout), 0.0, 0.001);
    now = milliseconds(5000);
    EXPECT_NEAR(vout(kReadVout), 0.0, 0.001) << "latched off";
    // The quiet device alerts too (a command it does not know): the lower
    // address answers first, then the other, then nobody.
    std::uint32_t ignored = 0;
    EXPECT_EQ(server->get_Data(ReadWriteByte, 0x99, 0xC4, ignored), Failed);
    // A device stops pulling SMBALERT# once it has answered, even though its fault flags remain.
    // That lets the next one be heard, and the third request finds nobody.
    EXPECT_EQ(alertResponse(), 0xC0);
    EXPECT_EQ(alertResponse(), 0xC4);
    EXPECT_EQ(alertResponse(), std::nullopt);
    // OPERATION off and on restarts it; the heat trips it again at once.
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x00), Successful);
    ASSERT_EQ(put(ReadWriteByte, kOperation, 0x80), Successful);
    // This is the on state and not the voltage: the clock stands still, so the 5 ms turn-on delay
    // has not even passed. The next temperature read brings the fault back.
    EXPECT_TRUE(sim->pmbusDevice(0xC0)->outputOn(0));
    linear11(kReadTemperature);
    EXPECT_FALSE(sim->pmbusDevice(0xC0)->outputOn(0));
}

// An input under-voltage from 10 ms to 100 ms: with one retry the restart at
// 25 ms trips again and the output stays off; retrying for ever brings it back
// once the input has; off-while-it-lasts waits for the input.
TEST_F(PowerStageTest, RetriesAsTheResponseSays) {
    // The top two bits choose the action and the next three the number of retries. 0x88 is 10 001
    // 000, one retry; 0xB8 is 10 111 000, retries without end; 0xC0 is 11 000 000, off while the
    // fault lasts.
    const struct {
        std::uint8_t response;
        bool onAt25, offAfter, onAt200;
    } cases[] = {{0x88, true, true, false}, {0xB8, true, true, true}, {0xC0, false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        // The case before leaves the clock at 200 ms, past both input steps, so it goes back to 0
        // before the new devices are made.
        now = milliseconds(0);
        // The steps drop the input to 5 V at 10 ms, below the 8 V limit set in 0x59, and bring it
        // back to 12 V at 100 ms.
        load(kStageBoard + "  byte 0x7C 0x00 ro\n  linear11 0x59 8.0\n  byte 0x5A " +
             std::to_string(c.response) + "\n  step 0x88 5.0 at 0.01\n  step 0x88 12.0 at 0.1\n");
        const auto device = sim->pmbusDevice(0xC0);
        now = milliseconds(10);
        linear11(kReadVin);
        EXPECT_FALSE(device->outputOn(0));
        now = milliseconds(25);  // the retry is due 10 ms after the trip
        linear11(kReadVin);
        EXPECT_EQ(device->outputOn(0), c.onAt25);
        // The input is still at 5 V, so a stage that has just restarted trips on this second read.
        // For 0x88 that uses up the only retry.
        linear11(kReadVin);
        EXPECT_EQ(!device->outputOn(0), c.offAfter);
        now = milliseconds(200);
        // The input has been back since 100 ms. The stages answering 0xB8 and 0xC0 are on again,
        // while 0x88 stays off until its faults are cleared.
        linear11(kReadVin);
        linear11(kReadVin);
        EXPECT_EQ(device->outputOn(0), c.onAt200);
        ASSERT_EQ(server->put_Data(SendByte, kClearFaults, kSa, 0, false, 0), Successful);
        EXPECT_TRUE(device->outputOn(0)) << "CLEAR_FAULTS ends the latch";
    }
}

TEST_F(PowerStageTest, StoreKeepsTheRegistersAcrossARestartAndBusyWhileItWrites) {
    // Stands in for the device's permanent memory: it outlives the first simulator, and the second
    // load() reads the same entries.
    std::map<std::string, std::string> files;
    const NvmStorage storage{[&](const std::string& path) -> std::optional<std::string> {
                                 const auto it = files.find(path);
                                 // No file yet means no stored values, so the first load starts
                                 // from the board's own 1.2 V.
                                 return it == files.end() ? std::nullopt
                                                          : std::optional(it->second);
                             },
                             [&](const std::string& path, const std::string& text) {
                                 files[path] = text;
                                 return true;
                             }};
    std::string board = kStageBoard;
    // 25 is the length of the text being searched for, so the two must change together.
    board.replace(board.find("power_stage store_busy 20"), 25,
                  "power_stage nvm rail.nvm store_busy 20");
    load(board, storage);
    ASSERT_EQ(setVout(kVoutCommand, 1.1), Successful);
    ASSERT_EQ(server->put_Data(SendByte, kStore, kSa, 0, false, 0), Successful);
    EXPECT_EQ(byte(kStatusByte) & 0x80u, 0x80u);  // BUSY
    EXPECT_EQ(setVout(kVoutCommand, 1.3), Failed) << "no write while the store is busy";
    now = milliseconds(20);
    EXPECT_EQ(byte(kStatusByte) & 0x80u, 0x00u);
    // Changes the working register after the store has finished. The restore below has to bring
    // back 1.1 V, which proves that the stored copy was left alone.
    ASSERT_EQ(setVout(kVoutCommand, 1.3), Successful);
    ASSERT_EQ(server->put_Data(SendByte, kRestore, kSa, 0, false, 0), Successful);
    EXPECT_NEAR(vout(kVoutCommand), 1.1, 0.001);
    ASSERT_TRUE(files.count("rail.nvm"));

    load(board, storage);  // a new simulator: the device powers up from its store
    EXPECT_NEAR(vout(kVoutCommand), 1.1, 0.001);
    // The output stands at the stored 1.1 V, not the 1.2 V written in the board text, so the store
    // was applied before the output was set.
    EXPECT_NEAR(vout(kReadVout), 1.1, 0.001);
}

// Each board is valid up to the one line that breaks a rule, so the message can come from that
// line alone. Efficiency may not be 0 because input power is output power divided by it, as in 12
// W / 0.8 = 15 W.
TEST(PowerStageBoard, LinesThatDoNotFitAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"device 0xC0\n  efficiency 0.9\n", "'efficiency' needs a power_stage line above it"},
        {"device 0xC0\n  power_stage\n  efficiency 1.5\n",
         "efficiency must be above 0 and at most 1: 1.5"},
        {"device 0xC0\n  power_stage\n  step 0x8C 3 at 1\n",
         "'step' needs a linear11, linear16 or vout reading of 0x8C above it on this page"},
        {"device 0xC0\n  power_stage speed 3\n", "unknown power_stage option 'speed'"},
        {"device 0xC0\n  linear11 0x8C 1 ro\n  power_stage\n  step 0x8C 3 after 1\n",
         "step needs 'at <seconds>'"},
    };
    for (const auto& c : cases) {
        // A fresh error for each case keeps an earlier message from satisfying a later comparison.
        BoardParseError error;
        EXPECT_FALSE(parseSimulatedBoard(c.text, &error)) << c.text;
        EXPECT_EQ(error.message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
