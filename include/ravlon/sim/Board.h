// Board descriptions: which devices sit on the simulated bus and what their
// registers hold, as data or as text in the board file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlon/sim/Device.h"
#include "ravlon/sim/Export.h"

namespace Korvane::Ravlon {

struct DeviceDefinition {
    std::uint8_t address = 0;
    unsigned pages = 1;
    bool invertedPec = false;
    std::uint8_t receiveByteCommand = 0x78;
    std::string name;
    std::uint64_t seed = 1;  // the readings' noise
    std::vector<RegisterDefinition> registers;
    std::vector<CoefficientDefinition> coefficients;
    PowerStageDefinition powerStage;
};

struct SimulatedBoard {
    std::vector<DeviceDefinition> devices;
};

struct BoardParseError {
    std::size_t line = 0;  // 1-based; 0 when the error is not tied to a line
    std::string message;
};

// Parses a board description. The format is line based; '#' starts a comment.
// Integers are decimal or 0x-prefixed hexadecimal with at most one sign,
// reals are decimal (finite, at most one sign); every number is range
// checked, and a value its format cannot carry is an error:
//
//   device <address> [pages <n>] [inverted-pec] [receive <command>] [name <word>]
//          [seed <n>]                     seed of the readings' noise (default 1);
//                                         <address> is the 8-bit address byte (0xB0)
//   device7 <address> ...                 the same with the 7-bit address (0x58)
//   page <n> | page all          registers below go to page n / every page
//   send <command>
//   byte <command> <value> [ro|rw]
//   word <command> <value> [ro|rw]
//   linear11 <command> <real> [ro|rw]     word register, LINEAR11 of the value
//   vout_mode <exponent>                  VOUT_MODE 0x20, linear, exponent N
//   vout_mode linear <exponent> | vid <code type> | direct | half
//                                         VOUT_MODE in each mode
//   linear16 <command> <real> [ro|rw]     word register, LINEAR16 with the
//                                         page's exponent: an unsigned
//                                         mantissa (linear mode only)
//   coefficients <command> <m> <b> <R>    DIRECT coefficients of a command,
//                                         answered by COEFFICIENTS 0x30
//   vout <command> <real> [ro|rw]         word register in the page's VOUT
//                                         format: LINEAR16, DIRECT (with the
//                                         command's coefficients, given
//                                         before) or IEEE half; in VID mode
//                                         give raw codes with `word`
//   block <command> "text" [ro|rw]  |  block <command> hex <byte>... [ro|rw]
//                                         up to 255 bytes
//   process <command> reverse|echo        block write-block read process call
//   extended <command> byte|word <value> [ro|rw]   behind prefix 0xFE
//   wide <code> <value>                   16-bit register behind prefix 0xD0
//
// Readings: a linear11, linear16 or vout register given earlier under the
// same `page` line can vary as it is read (see ReadingModel):
//
//   noise <command> <amplitude>           uniform in [-amplitude, +amplitude]
//   drift <command> <per read>            added at every read
//   fault <command> <real> after <n>      the value from the read after n reads
//   fault <command> <real> at <seconds>   the value from that time on the
//                                         device's clock (since the board
//                                         was loaded)
//
// A power stage (see PmbusDevice::setPowerStage), under its device:
//
//   power_stage [nvm <file>] [store_busy <ms>]
//                                         output, margins, ramps, fault
//                                         responses, user store; the store
//                                         is kept in <file> when given
//   efficiency <0..1>                     this page's PIN and IIN follow POUT
//   thermal <C per W>                     this page's READ_TEMPERATURE_1
//                                         rises with POUT
//   step <command> <real> at <seconds>    a reading's base changes then
//                                         (load steps, input changes)
//
// Status registers (STATUS_BYTE 0x78 ... STATUS_FANS_3_4 0x82) defined with
// `byte`/`word` follow the readings against their limits (the PMBus limit
// commands, defined like any register); see PmbusDevice.
//
// Every device answers QUERY 0x1A (a process call: which of its commands the
// page supports, whether each reads and writes, and its data format) from the
// registers described; a device whose description gives 0x1A a register of
// its own (a part without QUERY) answers that register instead.
//
// Access defaults to rw for byte/word/linear/vout/extended and ro for block.
// Every register line belongs to the device above it; `page` resets to all
// at each device. Returns nullopt on the first error and describes it, with
// its line, in *error.
RAVLON_SIM_API std::optional<SimulatedBoard> parseSimulatedBoard(std::string_view text,
                                                                 BoardParseError* error = nullptr);

// Reads and parses a board description file; a file that cannot be read is
// reported with line 0.
RAVLON_SIM_API std::optional<SimulatedBoard> loadSimulatedBoardFile(
    const std::string& path, BoardParseError* error = nullptr);

// The ready board used by the examples and tools: regulators at 0xB0 and 0xB4
// with two pages each (different VOUT_MODE per page) and a single-page power
// monitor at 0x40; see defaultSimulatedBoardText() for every register.
RAVLON_SIM_API const SimulatedBoard& defaultSimulatedBoard();
RAVLON_SIM_API std::string_view defaultSimulatedBoardText();
}  // namespace Korvane::Ravlon
