// Reads and writes of one device by PMBus command, in engineering units: the
// piece the bring-up commands (scan, rails, on/off/margin, config, store,
// alerts) and serve share. The device's page is the caller's business (onPage); the
// VOUT format is read from the page the device is on, once per page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

class DeviceAccess {
public:
    DeviceAccess(Ravlon& server, std::uint8_t address) : server_(server), address_(address) {}

    Ravlon& server() { return server_; }
    std::uint8_t address() const { return address_; }
    // Forgets the VOUT format: the device is on another page now.
    void pageChanged() { format_.reset(); }

    // A Byte or Word command's value, by the command table's transaction
    // (with PEC checked when the PEC mode is on); nullopt when refused.
    std::optional<std::uint16_t> raw(const pmbus::Command& command);
    std::optional<std::uint16_t> raw(std::uint8_t code);
    // A Block command's bytes, as long as the device's count says.
    std::optional<std::vector<std::uint8_t>> block(std::uint8_t code);
    // The bytes as text where they are printable ASCII (trailing NULs and
    // spaces dropped); hex bytes otherwise.
    std::optional<std::string> text(std::uint8_t code);

    // The page's VOUT format (VOUT_MODE, COEFFICIENTS of VOUT_COMMAND in
    // direct mode); nullopt when the device gives none.
    std::optional<pmbus::VoutFormat> voutFormat();
    // A word in the command's unit (LINEAR11, or the VOUT format); nullopt
    // for raw commands and for words the format cannot read.
    std::optional<double> real(const pmbus::Command& command, std::uint16_t word);
    std::optional<double> value(std::uint8_t code);
    // How finely the word carries its value (0 for raw commands).
    double step(const pmbus::Command& command, std::uint16_t word);
    // The word for a value in the command's unit; nullopt and `why` when the
    // format cannot carry it.
    std::optional<std::uint16_t> encode(const pmbus::Command& command, double value,
                                        std::string& why);

    // One write by the command table's transaction (a send byte ignores
    // `word`); false when refused.
    bool write(const pmbus::Command& command, std::uint16_t word);
    bool send(std::uint8_t code);

private:
    Ravlon& server_;
    std::uint8_t address_;
    std::optional<std::optional<pmbus::VoutFormat>> format_;
};

// "1.200 V", "45.5 C", "0x80": a command's word as a person reads it.
std::string shownValue(DeviceAccess& device, const pmbus::Command& command, std::uint16_t word);

// The command of a code, which the table always has for the codes the
// bring-up commands use.
const pmbus::Command& pmbusCommand(std::uint8_t code);

}  // namespace Korvane::Ravlon::cli
