// Transaction kinds as the command line names them.
//
// A kind is given by its BusProtocol name (case-insensitive) or a short alias.
// The aliases of the page-plus kinds name both directions: `ppw` is
// PagePlusReadWord for `get` and PagePlusWriteWord for `set`.
#pragma once

#include <string_view>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

enum class Direction { Read, Write };

struct KindInfo {
    std::string_view name;
    int readBytes;         // bytes of the value a read returns; 0: not read
    int writeBytes;        // data bytes a write carries; -1: not written
    bool sendsCommand;     // false: no command code reaches the bus
    bool wideCommand;      // the command code has 16 bits
    bool pagePlus;         // the page travels inside the transaction
    bool word;             // the value holds a 16-bit register word (LINEAR11/16)
    BusProtocol readback;  // the read that reads a written value back
};

const KindInfo& kindInfo(BusProtocol kind);

// The kind `text` names for that direction; a UsageError when it names none,
// or a kind the tool does not run in that direction (with a hint).
BusProtocol parseKind(std::string_view text, Direction direction);

// One line per name and alias, for --help.
std::string_view kindHelp();

}  // namespace Korvane::Ravlon::cli
