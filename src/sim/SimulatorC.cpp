// The simulator's C interface: installs a SimulatedAdapter as the default
// USB access layer, so that servers made through the C interface reach it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ravlon/Simulator.h"
#include "ravlon/ravlon_sim_c.h"

namespace {

void copyTerminated(const std::string& text, char* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" ravlon_status ravlon_sim_install(const char* board_text, char* error,
                                            size_t error_capacity) {
    using namespace Korvane::Ravlon;
    // No C++ exception may cross into a C caller, so everything that can throw stays inside this
    // block.
    try {
        // Null selects the built-in board; an empty string still goes to the parser.
        if (board_text == nullptr) {
            setDefaultUsbIo(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard()));
            return RAVLON_SUCCESSFUL;
        }
        BoardParseError why;
        const std::optional<SimulatedBoard> board = parseSimulatedBoard(board_text, &why);
        if (!board) {
            // Returns before setDefaultUsbIo(), so a bad board text leaves the current access
            // layer installed.
            copyTerminated("line " + std::to_string(why.line) + ": " + why.message, error,
                           error_capacity);
            return RAVLON_FAILED;
        }
        setDefaultUsbIo(std::make_shared<SimulatedAdapter>(*board));
        return RAVLON_SUCCESSFUL;
    } catch (...) {
        copyTerminated("out of memory", error, error_capacity);
        return RAVLON_FAILED;
    }
}

extern "C" void ravlon_sim_uninstall(void) { Korvane::Ravlon::setDefaultUsbIo(nullptr); }
