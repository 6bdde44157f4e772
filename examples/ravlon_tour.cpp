// A short tour of the library on the simulated default board: open the
// adapter, scan the bus, read identity and telemetry of every rail, set an
// output voltage and watch the bus while doing it.
#include <cstdio>
#include <memory>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;

namespace {

// PMBus command codes used below.
constexpr std::uint16_t PAGE = 0x00;
constexpr std::uint16_t VOUT_MODE = 0x20;
constexpr std::uint16_t VOUT_COMMAND = 0x21;
constexpr std::uint16_t READ_VIN = 0x88;
constexpr std::uint16_t READ_VOUT = 0x8B;
constexpr std::uint16_t READ_IOUT = 0x8C;
constexpr std::uint16_t READ_TEMPERATURE_1 = 0x8D;
constexpr std::uint16_t PMBUS_REVISION = 0x98;

// Every address byte that answers a read of PAGE.
void scan(Ravlon& server) {
    std::printf("devices on the bus:\n");
    for (unsigned address = 0x02; address <= 0xFE; address += 2) {
        std::uint32_t page = 0;
        const auto sa = static_cast<std::uint16_t>(address);
        if (server.buildReadHID(ReadWriteByte, PAGE, sa, page, 0) != Successful) continue;
        std::uint32_t revision = 0;
        server.buildReadHID(ReadWriteByte, PMBUS_REVISION, sa, revision, 0);
        std::printf("  0x%02X  PAGE=%u  PMBUS_REVISION 0x%02X\n", address, page, revision);
    }
}

// One rail: VOUT in LINEAR16 with the page's own exponent, the rest LINEAR11.
void showRail(Ravlon& server, std::uint16_t sa, std::uint16_t page) {
    std::uint32_t mode = 0;
    std::uint32_t vout = 0;
    std::uint32_t iout = 0;
    std::uint32_t temperature = 0;
    const bool ok = server.buildReadHID(PagePlusReadByte, VOUT_MODE, sa, mode, page) == Successful &&
                    server.buildReadHID(PagePlusReadWord, READ_VOUT, sa, vout, page) == Successful &&
                    server.buildReadHID(PagePlusReadWord, READ_IOUT, sa, iout, page) == Successful &&
                    server.buildReadHID(PagePlusReadWord, READ_TEMPERATURE_1, sa, temperature,
                                        page) == Successful;
    if (!ok) {
        std::printf("  0x%02X page %u: no answer\n", sa, page);
        return;
    }
    std::printf("  0x%02X page %u: VOUT %.3f V  IOUT %.2f A  %.1f C  (VOUT_MODE 0x%02X)\n", sa,
                page, PMBusFloatConverter::unsigned2linear(vout, mode),
                PMBusFloatConverter::unsigned2literal(iout),
                PMBusFloatConverter::unsigned2literal(temperature), mode);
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

    scan(server);

    std::uint32_t vin = 0;
    if (server.buildReadHID(ReadWriteWord, READ_VIN, 0xB0, vin, 0) == Successful) {
        std::printf("input: %.2f V\n", PMBusFloatConverter::unsigned2literal(vin));
    }
    std::printf("rails:\n");
    for (const std::uint16_t sa : {0xB0, 0xB4}) {
        for (std::uint16_t page = 0; page < 2; ++page) showRail(server, sa, page);
    }

    // Set the core rail to 1.25 V: the mantissa uses page 0's VOUT_MODE.
    std::uint32_t mode = 0;
    server.buildReadHID(PagePlusReadByte, VOUT_MODE, 0xB0, mode, 0);
    const std::uint32_t mantissa = PMBusFloatConverter::float2unsigned(1.25f, mode);
    sim->enableTranscript();
    const Status written = server.buildWriteHIDwithPEC(PagePlusWriteWordWithPEC, VOUT_COMMAND, 0xB0,
                                                       (mantissa & 0xFFFF) << 8 | 0, false);
    std::printf("VOUT_COMMAND of 0xB0 page 0 set to 1.25 V: %s\n",
                written == Successful ? "done" : "failed");
    std::printf("on the bus: %s", sim->transcript().c_str());
    const auto core = sim->pmbusDevice(0xB0);
    std::printf("the device now holds 0x%04X = %.4f V\n", core->value(VOUT_COMMAND, 0).value_or(0),
                core->linear16(VOUT_COMMAND, 0).value_or(0.0));
    return written == Successful ? 0 : 1;
}
