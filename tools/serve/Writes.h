// The writes the server can make on a client's behalf: the output voltage
// set-point, CLEAR_FAULTS, OPERATION on/off and its margin (high, low,
// nominal), each on one device page and each read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::serve {

enum class WriteAction : std::uint8_t { VoutCommand, ClearFaults, Operation, Margin };

enum class Margin : std::uint8_t { Nominal, Low, High };

struct WriteRequest {
    WriteAction action = WriteAction::ClearFaults;
    std::uint8_t address = 0;
    std::optional<std::uint8_t> page;  // none: the device's current page
    double volts = 0;                  // VoutCommand
    bool on = false;                   // Operation
    Margin margin = Margin::Nominal;   // Margin
};

struct WriteOutcome {
    int httpStatus = 200;  // 200 done; 4xx the request cannot be carried out; 502 the bus failed
    std::string message;
};

// The action named in a write URL: "vout", "clear-faults", "operation" or "margin".
std::optional<WriteAction> writeActionNamed(std::string_view name);

// Reads a request from its form fields: address, page (optional), and
// volts (vout), state=on|off (operation) or state=high|low|nominal
// (margin); none with `error` filled in.
std::optional<WriteRequest> parseWriteFields(WriteAction action,
                                             const std::optional<std::string>& address,
                                             const std::optional<std::string>& page,
                                             const std::optional<std::string>& value,
                                             std::string& error);

// Carries the write out on the bus (selecting the page first and putting
// PAGE back afterwards). A set-point is written in the format of the page's
// VOUT_MODE (linear or IEEE half), refused in VID and direct mode, when no
// word carries it, and when it lies above VOUT_MAX.
WriteOutcome performWrite(Ravlon& server, const WriteRequest& request);

}  // namespace Korvane::Ravlon::serve
