// A short tour of the library on the simulated default board: open the
// adapter, scan the bus, read identity and telemetry, set an output voltage,
// read a batch of registers in one exchange, and watch the bus meanwhile.
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;

namespace {

// PMBus command codes used below.
constexpr std::uint32_t PAGE = 0x00;
constexpr std::uint32_t VOUT_COMMAND = 0x21;
constexpr std::uint32_t READ_VIN = 0x88;
constexpr std::uint32_t READ_VOUT = 0x8B;
constexpr std::uint32_t READ_IOUT = 0x8C;
constexpr std::uint32_t READ_TEMPERATURE_1 = 0x8D;
constexpr std::uint32_t MFR_MODEL = 0x9A;
constexpr std::uint8_t STATUS_WORD = 0x79;

constexpr std::uint32_t kCore = 0xB0;

// The block is as long as the device's count byte says.
void identify(Ravlon& server, std::uint32_t sa) {
    std::array<std::uint8_t, 255> model{};
    std::int32_t length = 0;
    if (server.get_LongBlock(MFR_MODEL, sa, length, model) != Successful) return;
    std::printf("  0x%02X  MFR_MODEL %.*s\n", sa, length,
                reinterpret_cast<const char*>(model.data()));
}

// STATUS_WORD as a plain I2C transfer: the command code written, a repeated
// START, two bytes read.
void statusWord(Ravlon& server, std::uint32_t sa) {
    std::array<std::uint8_t, 1> command{STATUS_WORD};
    std::array<std::uint8_t, 2> word{};
    const std::array<I2cMessage, 2> messages{{{sa, false, command}, {sa, true, word}}};
    if (server.transferMessages(messages) != Successful) return;
    std::printf("  0x%02X  STATUS_WORD 0x%02X%02X (plain I2C)\n", sa, word[1], word[0]);
}

// One rail: VOUT in LINEAR16 with the page's own exponent, the rest LINEAR11.
void showRail(Ravlon& server, std::uint32_t sa, std::uint32_t page) {
    double vout = 0, iout = 0, temperature = 0;
    std::uint32_t raw = 0;
    const bool ok =
        server.put_Data(ReadWriteByte, PAGE, sa, page, false, 0) == Successful &&
        server.get_Linear(READ_VOUT, sa, vout, raw, ReadWriteWord) == Successful &&
        server.get_Literal(READ_IOUT, sa, iout, raw, ReadWriteWord) == Successful &&
        server.get_Literal(READ_TEMPERATURE_1, sa, temperature, raw, ReadWriteWord) == Successful;
    if (!ok) {
        std::printf("  0x%02X page %u: no answer\n", sa, page);
        return;
    }
    std::printf("  0x%02X page %u: VOUT %.3f V  IOUT %.2f A  %.1f C\n", sa, page, vout, iout,
                temperature);
}

// Four reads in one frame: bundle mode queues them and delivers the results
// in order when it is switched off.
void batchedTelemetry(Ravlon& server, SimulatedAdapter& sim) {
    const std::uint64_t before = sim.framesExecuted();
    std::array<std::uint32_t, 4> results{};
    std::int32_t next = 0;
    server.setBundle(true);
    // Each read is queued (Bundle); the flush below reports how the batch went.
    for (const std::uint32_t sa : {0xB0u, 0xB4u, 0x40u}) {
        (void)server.get_DataBundle(ReadWriteWord, READ_VIN, static_cast<std::uint16_t>(sa),
                                    results, next);
    }
    (void)server.get_DataBundle(ReadWriteWord, READ_TEMPERATURE_1, 0x40, results, next);
    Status status = Successful;
    server.setBundle(false, results, next, status);
    std::printf("batched: VIN %.2f / %.2f / %.2f V, monitor %.1f C in %llu exchange(s): %s\n",
                PMBusFloatConverter::unsigned2literal(results[0]),
                PMBusFloatConverter::unsigned2literal(results[1]),
                PMBusFloatConverter::unsigned2literal(results[2]),
                PMBusFloatConverter::unsigned2literal(results[3]),
                static_cast<unsigned long long>(sim.framesExecuted() - before),
                status == Successful ? "ok" : "failed");
}

}  // namespace

int main() {
    const LibraryVersion v = Ravlon::get();
    std::printf("Ravlon %d.%d.%d.%d on the simulated default board\n", v.major, v.minor, v.build,
                v.revision);

    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    if (server.OpenPort() != Successful) {
        std::printf("no adapter found\n");
        return 1;
    }
    std::uint32_t firmware = 0;
    (void)server.get_DongleVer(firmware);
    std::printf("adapter: %s, firmware version %u\n", server.getHID() ? "HID" : "legacy", firmware);

    server.CheckStartingPages();
    for (const std::uint32_t sa : {0xB0u, 0xB4u, 0x40u}) identify(server, sa);
    statusWord(server, kCore);

    double vin = 0;
    std::uint32_t raw = 0;
    if (server.get_Literal(READ_VIN, kCore, vin, raw, ReadWriteWord) == Successful) {
        std::printf("input: %.2f V (LINEAR11 0x%04X)\n", vin, raw);
    }
    std::printf("rails:\n");
    for (const std::uint32_t sa : {0xB0u, 0xB4u}) {
        for (std::uint32_t page = 0; page < 2; ++page) showRail(server, sa, page);
    }

    // Set the core rail (page 0) to 1.25 V and show the bus: the mantissa
    // takes the exponent of the rail's VOUT_MODE, read first.
    (void)server.put_Data(ReadWriteByte, PAGE, kCore, 0, false, 0);
    sim->enableTranscript();
    const Status written = server.put_Linear(VOUT_COMMAND, kCore, 1.25, false, ReadWriteWord);
    sim->enableTranscript(false);
    std::printf("VOUT_COMMAND of 0x%02X page 0 set to 1.25 V: %s\n", kCore,
                written == Successful ? "done" : "failed");
    std::printf("on the bus:\n%s", sim->transcript().c_str());

    batchedTelemetry(server, *sim);
    return written == Successful ? 0 : 1;
}
