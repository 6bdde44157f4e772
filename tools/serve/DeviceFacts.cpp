#include "DeviceFacts.h"

#include <array>
#include <cstdio>

#include "RegisterTarget.h"
#include "TelemetryReadings.h"
#include "Values.h"

namespace Korvane::Ravlon::serve {

namespace {

using S = pmbus::Severity;

const std::vector<LimitDefinition> kLimits{
    {0x8B, 0x40, S::Fault, true},     // VOUT_OV_FAULT_LIMIT
    {0x8B, 0x42, S::Warning, true},   // VOUT_OV_WARN_LIMIT
    {0x8B, 0x43, S::Warning, false},  // VOUT_UV_WARN_LIMIT
    {0x8B, 0x44, S::Fault, false},    // VOUT_UV_FAULT_LIMIT
    {0x8C, 0x46, S::Fault, true},     // IOUT_OC_FAULT_LIMIT
    {0x8C, 0x4A, S::Warning, true},   // IOUT_OC_WARN_LIMIT
    {0x8D, 0x4F, S::Fault, true},     // OT_FAULT_LIMIT
    {0x8D, 0x51, S::Warning, true},   // OT_WARN_LIMIT
    {0x8D, 0x52, S::Warning, false},  // UT_WARN_LIMIT
    {0x8D, 0x53, S::Fault, false},    // UT_FAULT_LIMIT
    {0x88, 0x55, S::Fault, true},     // VIN_OV_FAULT_LIMIT
    {0x88, 0x57, S::Warning, true},   // VIN_OV_WARN_LIMIT
    {0x88, 0x58, S::Warning, false},  // VIN_UV_WARN_LIMIT
    {0x88, 0x59, S::Fault, false},    // VIN_UV_FAULT_LIMIT
    {0x89, 0x5B, S::Fault, true},     // IIN_OC_FAULT_LIMIT
    {0x89, 0x5D, S::Warning, true},   // IIN_OC_WARN_LIMIT
    {0x96, 0x68, S::Fault, true},     // POUT_OP_FAULT_LIMIT
    {0x96, 0x6A, S::Warning, true},   // POUT_OP_WARN_LIMIT
    {0x97, 0x6B, S::Warning, true},   // PIN_OP_WARN_LIMIT
};

// The block as text: printable ASCII as it is, other bytes as \xNN.
std::string textOf(Ravlon& server, std::uint8_t address, std::uint8_t command) {
    std::array<std::uint8_t, 255> data{};
    std::int32_t count = 0;
    if (server.get_LongBlock(command, address, count, data) != Successful || count <= 0) return {};
    std::string text;
    for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(data.size()); ++i) {
        const std::uint8_t b = data[static_cast<std::size_t>(i)];
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            text += escaped;
        }
    }
    return text;
}

bool readWord(Ravlon& server, std::uint8_t address, std::uint8_t command, std::uint32_t& word) {
    const BusProtocol kind = cli::checkedKind(server, ReadWriteWord);
    if (server.get_Data(kind, command, address, word) != Successful) return false;
    word &= 0xFFFFu;
    return true;
}

bool statusClear(Ravlon& server, std::uint8_t address) {
    std::uint32_t value = 0;
    if (readWord(server, address, pmbus::kStatusWord, value)) return value == 0;
    return server.get_Data(cli::checkedKind(server, ReadWriteByte), pmbus::kStatusByte, address,
                           value) == Successful &&
           (value & 0xFFu) == 0;
}

std::optional<double> limitValue(std::uint16_t word, const pmbus::Command& command,
                                 std::optional<std::uint8_t> voutMode,
                                 const std::optional<pmbus::Coefficients>& coefficients) {
    if (command.format == pmbus::DataFormat::Linear11) return pmbus::decodeLinear11(word);
    if (command.format != pmbus::DataFormat::Vout || !voutMode) return std::nullopt;
    return cli::ValueCodec(*voutMode, cli::ValueOptions{}, false, coefficients).real(word);
}

bool wanted(const std::optional<std::vector<std::uint8_t>>& only, std::uint8_t command) {
    if (!only) return true;
    for (const std::uint8_t c : *only) {
        if (c == command) return true;
    }
    return false;
}

}  // namespace

const std::vector<LimitDefinition>& limitDefinitions() { return kLimits; }

DeviceIdentity readIdentity(Ravlon& server, std::uint8_t address) {
    return {textOf(server, address, pmbus::kMfrId), textOf(server, address, pmbus::kMfrModel),
            textOf(server, address, pmbus::kMfrRevision)};
}

LimitReading readLimits(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> voutMode,
                        const std::optional<pmbus::Coefficients>& coefficients,
                        const std::optional<std::vector<std::uint8_t>>& only) {
    const bool clear = !only && statusClear(server, address);
    bool refused = false;
    LimitReading limits;
    for (const LimitDefinition& d : kLimits) {
        if (!wanted(only, d.command)) continue;
        std::uint32_t word = 0;
        if (!readWord(server, address, d.command, word)) {
            refused = true;
            continue;
        }
        limits.answered.push_back(d.command);
        const auto value = limitValue(static_cast<std::uint16_t>(word),
                                      *pmbus::commandByCode(d.command), voutMode, coefficients);
        if (value) limits.values.push_back({&d, *value});
    }
    // The probe's refusals set STATUS_CML; a status clear before is left clear.
    if (clear && refused) {
        (void)server.put_Data(cli::checkedKind(server, SendByte), pmbus::kClearFaults, address, 0,
                              false, 0);
    }
    return limits;
}

std::string voutModeText(std::uint8_t voutMode) {
    const pmbus::VoutMode mode = pmbus::voutMode(voutMode);
    std::string text(pmbus::voutModeKindName(mode.kind));
    if (mode.kind == pmbus::VoutModeKind::Linear)
        text += ", exponent " + std::to_string(mode.exponent);
    if (mode.kind == pmbus::VoutModeKind::Vid)
        text += ", code type " + std::to_string(mode.parameter);
    if (mode.relative) text += ", relative";
    return text;
}

}  // namespace Korvane::Ravlon::serve
