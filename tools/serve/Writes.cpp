#include "Writes.h"

#include <cmath>

#include "Errors.h"
#include "Numbers.h"
#include "PageSelection.h"

namespace Korvane::Ravlon::serve {

namespace {

constexpr std::uint8_t kOperation = 0x01;
constexpr std::uint8_t kClearFaults = 0x03;
constexpr std::uint8_t kVoutMode = 0x20;
constexpr std::uint8_t kVoutCommand = 0x21;
constexpr std::uint8_t kVoutMax = 0x24;
constexpr std::uint32_t kOperationOn = 0x80;
constexpr std::uint32_t kOperationOff = 0x00;

struct ActionName {
    WriteAction action;
    std::string_view name;
};
constexpr ActionName kActionNames[] = {
    {WriteAction::VoutCommand, "vout"},
    {WriteAction::ClearFaults, "clear-faults"},
    {WriteAction::Operation, "operation"},
};

// A refusal before anything reaches the bus.
struct Refused {
    int httpStatus;
    std::string message;
};

std::uint8_t pageOf(const std::string& text) {
    return static_cast<std::uint8_t>(cli::parseBounded(text, 0x1F, "page"));
}

bool parseOnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw cli::UsageError("state '" + text + "': expected on or off");
}

// VOUT_MODE bits 7..5 must be 000 (linear); bits 4..0 are the exponent.
int voutExponent(Ravlon& server, std::uint8_t address) {
    std::uint32_t mode = 0;
    const Status status = server.get_Data(ReadWriteByte, kVoutMode, address, mode);
    if (status != Successful) {
        throw cli::BusError(cli::failed("read of VOUT_MODE at " + cli::hex(address), status));
    }
    if ((mode & 0xE0) != 0) {
        throw Refused{409, "VOUT_MODE " + cli::hex(mode & 0xFF) +
                               " is not linear mode; the set-point is written in LINEAR16 only"};
    }
    return static_cast<std::int32_t>(PMBusFloatConverter::signExtend(mode & 0x1F, 5));
}

// The unsigned LINEAR16 mantissa of `volts`, refused when no word carries it
// or when it lies above the device's VOUT_MAX.
std::uint16_t setPointWord(Ravlon& server, std::uint8_t address, double volts) {
    const int exponent = voutExponent(server, address);
    const double mantissa = std::round(std::ldexp(volts, -exponent));
    if (!(mantissa >= 0 && mantissa <= 0xFFFF)) {
        throw Refused{400, "set-point " + cli::shortest(volts) + " V does not fit LINEAR16 with exponent " +
                               std::to_string(exponent)};
    }
    const auto word = static_cast<std::uint16_t>(mantissa);
    std::uint32_t maximum = 0;
    if (server.get_Data(ReadWriteWord, kVoutMax, address, maximum) == Successful &&
        word > (maximum & 0xFFFF)) {
        throw Refused{409, "set-point " + cli::shortest(volts) + " V lies above VOUT_MAX (" +
                               cli::shortest(std::ldexp(maximum & 0xFFFF, exponent)) + " V)"};
    }
    return word;
}

void check(Status status, const std::string& what) {
    if (status != Successful) throw cli::BusError(cli::failed(what, status));
}

std::string describe(const WriteRequest& r) {
    return cli::hex(r.address) + (r.page ? " page " + std::to_string(*r.page) : std::string());
}

std::string carryOut(Ravlon& server, const WriteRequest& r) {
    const std::string at = describe(r);
    switch (r.action) {
        case WriteAction::VoutCommand: {
            const std::uint16_t word = setPointWord(server, r.address, r.volts);
            check(server.put_Data(ReadWriteWord, kVoutCommand, r.address, word, false, 0),
                  "write of VOUT_COMMAND at " + at);
            return "VOUT_COMMAND at " + at + " set to " + cli::shortest(r.volts) + " V (" +
                   cli::hex(word, 4) + ")";
        }
        case WriteAction::ClearFaults:
            check(server.put_Data(SendByte, kClearFaults, r.address, 0, false, 0),
                  "CLEAR_FAULTS at " + at);
            return "faults cleared at " + at;
        case WriteAction::Operation:
            check(server.put_Data(ReadWriteByte, kOperation, r.address,
                                  r.on ? kOperationOn : kOperationOff, false, 0),
                  "write of OPERATION at " + at);
            return "output at " + at + (r.on ? " on" : " off");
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
        if (action == WriteAction::ClearFaults) return r;
        const char* name = action == WriteAction::VoutCommand ? "volts" : "state";
        if (!value) throw cli::UsageError(std::string("the field '") + name + "' is missing");
        if (action == WriteAction::VoutCommand) r.volts = cli::parseReal(*value, "volts");
        else r.on = parseOnOff(*value);
        return r;
    } catch (const cli::UsageError& e) {
        error = e.what();
        return std::nullopt;
    }
}

WriteOutcome performWrite(Ravlon& server, const WriteRequest& request) {
    try {
        std::string done;
        cli::onPage(server, request.address, request.page,
                    [&] { done = carryOut(server, request); });
        return {200, done};
    } catch (const Refused& r) {
        return {r.httpStatus, r.message};
    } catch (const cli::BusError& e) {
        return {502, e.what()};
    }
}

}  // namespace Korvane::Ravlon::serve
