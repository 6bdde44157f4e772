// A device configuration as a file: TOML with one table per device address
// (7-bit) and page, each entry a PMBus command name with its value in the
// command's unit or as a raw word:
//
//   [0x5c.page_0]
//   VOUT_COMMAND = "48.000 V"
//   VOUT_MAX = "52.000 V"
//   OPERATION = 0x80
//
// Files are read with toml++; they are written as lines of their own, so that
// saving over a file keeps the comments someone wrote in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon {
class Ravlon;
}

namespace Korvane::Ravlon::cli {

struct ConfigEntry {
    const pmbus::Command* command = nullptr;
    std::optional<double> value;       // in the command's unit
    std::optional<std::uint16_t> raw;  // a raw word or byte
};

struct ConfigTable {
    std::uint8_t address = 0;  // 8-bit address byte
    std::uint8_t page = 0;
    std::vector<ConfigEntry> entries;  // in file order
};

struct Config {
    std::vector<ConfigTable> tables;  // in file order
};

// Parses a configuration; a UsageError naming `where` and the line otherwise
// (an unknown command, a unit that is not the command's, a raw value for a
// scaled command given as text, ...).
Config parseConfig(const std::string& text, const std::string& where);

// One table's entries as the file shows them. `existing` is the file's text
// so far (empty for a new file): entries already in it keep their line and
// its comment, with the new value; the others are added at the end of their
// table, and new tables at the end of the file.
struct SavedEntry {
    const pmbus::Command* command = nullptr;
    std::string value;  // as the file writes it: "\"1.200 V\"" or "0x80"
};
struct SavedTable {
    std::uint8_t address = 0;  // 8-bit
    std::uint8_t page = 0;
    std::vector<SavedEntry> entries;
};
std::string configText(const std::vector<SavedTable>& tables, const std::string& existing);

// A device page's configuration commands as the file writes them: every
// writable byte and word command of the PMBus table that the device answers
// (the probes' STATUS_CML flags cleared where the status was clear before).
SavedTable readConfigTable(Ravlon& server, std::uint8_t address, std::uint8_t page);

// "0x5c.page_0": the table name of a device page.
std::string tableName(std::uint8_t address, std::uint8_t page);

}  // namespace Korvane::Ravlon::cli
