#include "DeviceFacts.h"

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

}  // namespace Korvane::Ravlon::serve
