/*
 * Turns the text fields of a write into a checked request, carries it out on the device and words
 * the result. parseWriteFields() comes first and touches no bus; performWrite() then runs
 * carryOut() through cli::onPage() for the requested page. Failures travel as exceptions: a
 * UsageError becomes the parser's error text, a Refused keeps its own HTTP status and a BusError
 * becomes 502. Except after clearing faults, a read-back that fails makes the whole write count as
 * failed, even though the write itself was accepted.
 */
#include "Writes.h"

#include <cmath>

#include "Errors.h"
#include "Numbers.h"
#include "OutputControl.h"
#include "PageSelection.h"
#include "ravlon/Pmbus.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::serve {

namespace {

struct ActionName {
    WriteAction action;
    std::string_view name;
};
constexpr ActionName kActionNames[] = {
    {WriteAction::VoutCommand, "vout"},
    {WriteAction::ClearFaults, "clear-faults"},
    {WriteAction::Operation, "operation"},
    {WriteAction::Margin, "margin"},
};

// One row ties the text of a request to the margin it selects and the output action that carries
// it out, so parsing and writing work from the same table.
struct MarginName {
    Margin margin;
    std::string_view name;
    cli::OutputAction action;
};
// Nominal stays first, as marginNamed() falls back to the first row.
constexpr MarginName kMargins[] = {
    {Margin::Nominal, "nominal", cli::OutputAction::Nominal},
    {Margin::Low, "low", cli::OutputAction::MarginLow},
    {Margin::High, "high", cli::OutputAction::MarginHigh},
};

// A refusal before anything reaches the bus.
struct Refused {
    // Goes out unchanged as the reply's status: 400 for a set-point with a format error, 409 for
    // one ruled out by the page's VOUT_MODE or by the set-point rule.
    int httpStatus;
    std::string message;
};

std::uint8_t pageOf(const std::string& text) {
    return static_cast<std::uint8_t>(cli::parseBounded(text, 0x1F, "page"));
}

// Takes the exact lower-case words only: "ON" or "1" throws.
bool parseOnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw cli::UsageError("state '" + text + "': expected on or off");
}

Margin parseMargin(const std::string& text) {
    for (const MarginName& m : kMargins) {
        if (m.name == text) return m.margin;
    }
    throw cli::UsageError("margin '" + text + "': expected high, low or nominal");
}

const MarginName& marginNamed(Margin margin) {
    for (const MarginName& m : kMargins) {
        if (m.margin == margin) return m;
    }
    return kMargins[0];
}

// The set-point in the format the page's VOUT_MODE selects (linear with an
// unsigned mantissa, or IEEE half), checked by the one set-point rule (no
// forcing here). VID and direct mode need more than VOUT_MODE tells and are
// refused.
pmbus::SetPoint setPoint(Ravlon& server, std::uint8_t address, double volts) {
    // Read on whatever page is selected, so this has to run inside onPage(), as VOUT_MODE can
    // differ from page to page.
    std::uint32_t mode = 0;
    const Status status = server.get_Data(ReadWriteByte, pmbus::kVoutMode, address, mode);
    if (status != Successful) {
        throw cli::BusError(
            cli::failed("read of VOUT_MODE at " + cli::addressText(address), status));
    }
    pmbus::VoutFormat format;
    format.mode = pmbus::voutMode(static_cast<std::uint8_t>(mode));
    const pmbus::VoutModeKind kind = format.mode.kind;
    if (kind == pmbus::VoutModeKind::Vid || kind == pmbus::VoutModeKind::Direct) {
        throw Refused{409, "VOUT_MODE " + cli::hex(mode & 0xFF) + " selects " +
                               std::string(pmbus::voutModeKindName(kind)) +
                               " mode; set-points are written in linear or IEEE half mode only"};
    }
    // VOUT_MAX is optional: if the read fails or the word does not decode, voutMax stays empty and
    // the plan is made without a device maximum.
    std::uint32_t maximum = 0;
    double largest = 0;
    std::optional<double> voutMax;
    if (server.get_Data(ReadWriteWord, pmbus::kVoutMax, address, maximum) == Successful &&
        pmbus::decodeVout(static_cast<std::uint16_t>(maximum), format, largest) ==
            pmbus::FormatError::None) {
        voutMax = largest;
    }
    const pmbus::SetPoint point = pmbus::planSetPoint(volts, format, voutMax);
    if (const std::string why = pmbus::refusalReason(point, false); !why.empty()) {
        throw Refused{point.error != pmbus::FormatError::None ? 400 : 409, "set-point " + why};
    }
    return point;
}

void check(Status status, const std::string& what) {
    if (status != Successful) throw cli::BusError(cli::failed(what, status));
}

// Gives for example "0x58 page 1", or just "0x58" without a page.
std::string describe(const WriteRequest& r) {
    return cli::addressText(r.address) +
           (r.page ? " page " + std::to_string(*r.page) : std::string());
}

std::uint32_t readBack(Ravlon& server, BusProtocol kind, std::uint8_t command, std::uint8_t address,
                       const std::string& what) {
    std::uint32_t value = 0;
    check(server.get_Data(kind, command, address, value), "read-back of " + what);
    return value;
}

// OPERATION composed as the tool's on, off and margin compose it from the
// present one (a margin keeps the device's fault bits, on keeps the margin),
// then read back.
std::string writeOperation(Ravlon& server, const WriteRequest& r, cli::OutputAction action,
                           const std::string& at) {
    const std::uint32_t now =
        readBack(server, ReadWriteByte, pmbus::kOperation, r.address, "OPERATION at " + at);
    // The new byte is built from the present one, so the read above has to come first; the mask
    // keeps the low eight bits of the 32-bit value.
    const std::uint8_t value = cli::operationFor(action, static_cast<std::uint8_t>(now & 0xFF));
    check(server.put_Data(ReadWriteByte, pmbus::kOperation, r.address, value, false, 0),
          "write of OPERATION at " + at);
    const auto back = static_cast<std::uint8_t>(
        readBack(server, ReadWriteByte, pmbus::kOperation, r.address, "OPERATION at " + at) & 0xFF);
    // The byte read back is shown to the reader, not compared with the one written.
    return "; OPERATION reads back " + cli::hex(back) + " (" + cli::operationText(back) + ")";
}

std::string carryOut(Ravlon& server, const WriteRequest& r) {
    const std::string at = describe(r);
    switch (r.action) {
        case WriteAction::VoutCommand: {
            // Planned before the write: a refused set-point throws here and VOUT_COMMAND keeps its
            // old value.
            const pmbus::SetPoint point = setPoint(server, r.address, r.volts);
            check(server.put_Data(ReadWriteWord, pmbus::kVoutCommand, r.address, point.word, false,
                                  0),
                  "write of VOUT_COMMAND at " + at);
            const std::uint32_t now = readBack(server, ReadWriteWord, pmbus::kVoutCommand,
                                               r.address, "VOUT_COMMAND at " + at);
            const std::string note = pmbus::roundingNote(point, false);
            // Shows the voltage in point.written, not r.volts, as the format may have rounded it;
            // the note is added only when there is one.
            return "VOUT_COMMAND at " + at + " set to " + cli::shortest(point.written) + " V (" +
                   cli::hex(point.word, 4) + ")" + (note.empty() ? "" : ": " + note) +
                   "; reads back " + cli::hex(now & 0xFFFF, 4);
        }
        case WriteAction::ClearFaults: {
            check(server.put_Data(SendByte, pmbus::kClearFaults, r.address, 0, false, 0),
                  "CLEAR_FAULTS at " + at);
            // This read goes around check() because the clear has already succeeded: if
            // STATUS_WORD cannot be read, the message just ends earlier.
            std::uint32_t status = 0;
            const bool read =
                server.get_Data(ReadWriteWord, pmbus::kStatusWord, r.address, status) == Successful;
            return "faults cleared at " + at +
                   (read ? "; STATUS_WORD reads back " + cli::hex(status & 0xFFFF, 4)
                         : std::string());
        }
        case WriteAction::Operation:
            return "output at " + at + (r.on ? " on" : " off") +
                   writeOperation(server, r, r.on ? cli::OutputAction::On : cli::OutputAction::Off,
                                  at);
        case WriteAction::Margin: {
            const MarginName& m = marginNamed(r.margin);
            return "margin " + std::string(m.name) + " at " + at +
                   writeOperation(server, r, m.action, at);
        }
    }
    return {};
}

}  // namespace

std::optional<WriteAction> writeActionNamed(std::string_view name) {
    for (const ActionName& a : kActionNames) {
        if (a.name == name) return a.action;
    }
    return std::nullopt;
}

std::optional<WriteRequest> parseWriteFields(WriteAction action,
                                             const std::optional<std::string>& address,
                                             const std::optional<std::string>& page,
                                             const std::optional<std::string>& value,
                                             std::string& error) {
    WriteRequest r;
    r.action = action;
    try {
        if (!address) throw cli::UsageError("the field 'address' is missing");
        r.address = cli::parseAddress(*address);
        if (page) r.page = pageOf(*page);
        // Clearing faults needs no value, so one that was sent is ignored rather than refused.
        if (action == WriteAction::ClearFaults) return r;
        // Operation and margin share the field name "state"; the action decides whether it means
        // on and off or high, low and nominal.
        const char* name = action == WriteAction::VoutCommand ? "volts" : "state";
        if (!value) throw cli::UsageError(std::string("the field '") + name + "' is missing");
        if (action == WriteAction::VoutCommand)
            r.volts = cli::parseReal(*value, "volts");
        else if (action == WriteAction::Margin)
            r.margin = parseMargin(*value);
        else
            r.on = parseOnOff(*value);
        return r;
    } catch (const cli::UsageError& e) {
        // Only a UsageError is turned into text; on success error is left untouched.
        error = e.what();
        return std::nullopt;
    }
}

WriteOutcome performWrite(Ravlon& server, const WriteRequest& request) {
    try {
        std::string done;
        // carryOut() does its transfers within this callback, as VOUT_MODE, OPERATION and the rest
        // apply to the selected page.
        cli::onPage(server, request.address, request.page,
                    [&] { done = carryOut(server, request); });
        return {200, done};
    } catch (const Refused& r) {
        return {r.httpStatus, r.message};
    } catch (const cli::BusError& e) {
        // 502 marks a failure on the bus behind the server, while a Refused means the request
        // itself was turned down.
        return {502, e.what()};
    }
}

}  // namespace Korvane::Ravlon::serve
