// The simulator's board-file parser: any text is parsed or refused with a
// line number inside the text, and a parsed board loads into an adapter that
// the library can open and scan.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "FuzzedUsbIo.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BoardParseError error;
    const auto board = parseSimulatedBoard(text, &error);
    if (!board) {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (error.line > lines) violated("error line beyond the text", "parseSimulatedBoard");
        if (error.message.empty()) violated("error without a message", "parseSimulatedBoard");
        return 0;
    }
    auto sim = std::make_shared<SimulatedAdapter>(*board);
    Ravlon server(sim);
    if (server.OpenPort() != Successful) violated("board adapter does not open", "OpenPort");
    for (const DeviceDefinition& device : board->devices) {
        std::uint32_t page = 0;
        if (server.get_Data(ReadWriteByte, 0x00, device.address, page) != Successful) {
            violated("PAGE of a parsed device cannot be read", "get_Data");
        }
        std::int32_t count = 4;
        std::uint8_t bytes[4] = {};
        (void)server.get_Block(false, 0x99, device.address, count, bytes);
    }
    return 0;
}
