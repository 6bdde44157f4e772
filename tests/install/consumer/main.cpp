// Reads VOUT_MODE of the simulated default board through the installed
// headers and library; exit status 0 only when the value arrives.
#include <ravlon/Ravlon.h>
#include <ravlon/Simulator.h>

#include <cstdio>
#include <memory>

using namespace Korvane::Ravlon;

int main() {
    Ravlon server(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard()));
    if (server.OpenPort() != Successful) return 1;
    std::uint32_t voutMode = 0;
    if (server.get_Data(ReadWriteByte, 0x20, 0xB0, voutMode) != Successful) return 1;
    std::printf("VOUT_MODE 0x%02X\n", static_cast<unsigned>(voutMode));
    return voutMode == 0x17 ? 0 : 1;
}
