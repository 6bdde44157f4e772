// A register named on the command line: kind, command code, address, page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KindNames.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

struct RegisterTarget {
    BusProtocol kind = UnknownProtocol;
    std::uint16_t command = 0;
    std::uint8_t address = 0;
    // The page-plus kinds carry it in the transaction (0 when not given);
    // the other kinds reach it by a PAGE write first (see PageSelection.h).
    std::optional<std::uint8_t> page;

    const KindInfo& info() const { return kindInfo(kind); }
    // The page to select with PAGE before the transaction, if any.
    std::optional<std::uint8_t> pageToSelect() const;
    // The page a page-plus transaction names.
    std::uint8_t transactionPage() const { return page.value_or(0); }
};

// A UsageError when a text does not fit the kind: a command code too wide, a
// non-zero command for a kind that sends none.
RegisterTarget parseTarget(const std::string& kind, const std::string& command,
                           const std::string& address, const std::string& page,
                           Direction direction);

// "ReadWriteWord 0x8b at 0xb0" with ", page 1" when a page was given.
std::string describe(const RegisterTarget& target);

// One read of the register on the page the device is on, or, for the
// page-plus kinds over the HID adapter, at the transaction's page. The builder's
// own status for those, the guarded operation's otherwise.
Status readRegister(Ravlon& server, const RegisterTarget& target, std::uint32_t& value);

// The JSON fields "address", "command", "kind" and "page" of a target.
class JsonWriter;
void writeTargetFields(JsonWriter& json, const RegisterTarget& target);

}  // namespace Korvane::Ravlon::cli
