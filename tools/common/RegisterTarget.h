// A register named on the command line: address, command, kind, page.
//
// The command is a PMBus name (READ_VOUT, any case) or a code (0x8B); the
// kind defaults from the PMBus command table. With PEC on, the library checks
// the plain kinds' PEC as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KindNames.h"
#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

struct RegisterTarget {
    BusProtocol kind = UnknownProtocol;
    std::uint16_t command = 0;
    std::uint8_t address = 0;
    // The page-plus kinds carry it in the transaction (0 when not given);
    // the other kinds reach it by a PAGE write first (see PageSelection.h).
    std::optional<std::uint8_t> page;
    // The PMBus command of that code, when the kind sends an 8-bit code.
    const pmbus::Command* pmbus = nullptr;

    const KindInfo& info() const { return kindInfo(kind); }
    // The page to select with PAGE before the transaction, if any.
    std::optional<std::uint8_t> pageToSelect() const;
    // The page a page-plus transaction names.
    std::uint8_t transactionPage() const { return page.value_or(0); }
};

// The command line's words for a target; an option not given is nullopt,
// and an empty one is a usage error.
struct TargetText {
    std::string address;
    std::string command;
    std::optional<std::string> kind;  // not given: from the command table
    std::optional<std::string> page;
};

// A UsageError when a text does not fit: an unknown name (with the nearest
// one), a code too wide for the kind, a kind the command table cannot give.
RegisterTarget parseTarget(const TargetText& text, Direction direction);

// The page option: nullopt when not given, a UsageError when empty or beyond 0xFF.
std::optional<std::uint8_t> parsePage(const std::optional<std::string>& text);

// A command code by PMBus name or number (at most `largest`).
std::uint16_t parseCommandCode(const std::string& text, std::uint32_t largest);

// "VOUT_COMMAND (0x21)", "MFR_SPECIFIC_D5 (0xd5)" or "0x0042" for a code the
// table does not name.
std::string commandText(std::uint16_t code, bool wide = false);

// "VOUT_COMMAND (0x21) at 0x58 page 1".
std::string describe(const RegisterTarget& target);

// The kind to run: with PEC on, a plain kind's PEC form, so that the PEC of
// every read the tool makes is checked.
BusProtocol checkedKind(const Ravlon& server, BusProtocol kind);

// One read of the register on the page the device is on, or, for the
// page-plus kinds over the HID adapter, at the transaction's page.
Status readRegister(Ravlon& server, const RegisterTarget& target, std::uint32_t& value);

// The JSON fields "address", "command", "name", "kind" and "page" of a target.
class JsonWriter;
void writeTargetFields(JsonWriter& json, const RegisterTarget& target);

}  // namespace Korvane::Ravlon::cli
