// A short tour of the library on the simulated default board: open the
// adapter, scan the bus, read identity and telemetry of every rail, set an
// output voltage and watch the bus while doing it.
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
constexpr std::uint32_t MFR_ID = 0x99;
constexpr std::uint32_t MFR_MODEL = 0x9A;

// A block register of known length, as text.
std::string readText(Ravlon& server, std::uint32_t command, std::uint32_t sa, std::int32_t length) {
    std::array<std::uint8_t, 32> data{};
    if (server.get_Block(false, command, sa, length, data) != Successful) return "?";
    return std::string(data.begin(), data.begin() + length);
}

// One rail: VOUT in LINEAR16 with the page's own VOUT_MODE, the rest LINEAR11.
void showRail(Ravlon& server, std::uint32_t sa, std::uint32_t page) {
    double vout = 0;
    double iout = 0;
    double temperature = 0;
    std::uint32_t raw = 0;
    const bool ok = server.put_Data(ReadWriteByte, PAGE, sa, page, false, 0) == Successful &&
                    server.get_Linear(READ_VOUT, sa, vout, raw, ReadWriteWord) == Successful &&
                    server.get_Literal(READ_IOUT, sa, iout, raw, ReadWriteWord) == Successful &&
                    server.get_Literal(READ_TEMPERATURE_1, sa, temperature, raw, ReadWriteWord) ==
                        Successful;
    if (!ok) {
        std::printf("  0x%02X page %u: no answer\n", sa, page);
        return;
    }
    std::printf("  0x%02X page %u: VOUT %.3f V  IOUT %5.2f A  %.1f C\n", sa, page, vout, iout,
                temperature);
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
    server.get_DongleVer(firmware);
    std::printf("adapter: %s, firmware version %u\n", server.getHID() ? "HID" : "legacy", firmware);

    server.CheckStartingPages();

    for (const std::uint32_t sa : {0xB0u, 0xB4u}) {
        std::printf("0x%02X: %s %s\n", sa, readText(server, MFR_ID, sa, 7).c_str(),
                    readText(server, MFR_MODEL, sa, 7).c_str());
    }
    double vin = 0;
    std::uint32_t raw = 0;
    if (server.get_Literal(READ_VIN, 0xB0, vin, raw, ReadWriteWord) == Successful) {
        std::printf("input: %.2f V\n", vin);
    }
    std::printf("rails:\n");
    for (const std::uint32_t sa : {0xB0u, 0xB4u}) {
        for (std::uint32_t page = 0; page < 2; ++page) showRail(server, sa, page);
    }

    // Set the core rail to 1.25 V and watch the bus: the VOUT_MODE read that
    // gives the exponent, then the word write.
    server.put_Data(ReadWriteByte, PAGE, 0xB0, 0, false, 0);
    sim->enableTranscript();
    const Status written = server.put_Linear(VOUT_COMMAND, 0xB0, 1.25, false, ReadWriteWord);
    std::printf("VOUT_COMMAND of 0xB0 page 0 set to 1.25 V: %s\n",
                written == Successful ? "done" : "failed");
    std::printf("on the bus:\n%s", sim->transcript().c_str());
    const auto core = sim->pmbusDevice(0xB0);
    std::printf("the device now holds 0x%04X = %.4f V\n", core->value(VOUT_COMMAND, 0).value_or(0),
                core->linear16(VOUT_COMMAND, 0).value_or(0.0));
    return written == Successful ? 0 : 1;
}
