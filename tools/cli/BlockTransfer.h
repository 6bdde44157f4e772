// Blocks whose length the device gives: read with the count byte from the
// device (up to 255 bytes, across frames with the bus held), shown as text or
// as hex with ASCII beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Context.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

// Reads the block at the target (on its page) and prints it: the text for
// the commands the table calls text (MFR_ID, MFR_MODEL, ...) unless `raw`,
// else a hex dump with ASCII.
int readBlock(Context& ctx, const RegisterTarget& target, bool raw);

// Lines of 16 bytes: "00: 4b 56 2d 32  |KV-2|" (printable ASCII, else '.').
std::string hexDump(std::span<const std::uint8_t> bytes);

// The bytes as text: printable ASCII as it is, others as \xNN.
std::string blockText(std::span<const std::uint8_t> bytes);

}  // namespace Korvane::Ravlon::cli
