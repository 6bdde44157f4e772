#include "StatusFlags.h"

#include <algorithm>

namespace Korvane::Ravlon::serve {

namespace {

constexpr std::uint8_t kStatusByte = 0x78;
constexpr std::uint8_t kStatusWord = 0x79;

bool read(Ravlon& server, BusProtocol kind, std::uint8_t command, std::uint8_t address,
          std::uint32_t& value) {
    return server.get_Data(kind, command, address, value) == Successful;
}

}  // namespace

int rank(pmbus::Severity severity) {
    switch (severity) {
        case pmbus::Severity::Fault: return 3;
        case pmbus::Severity::Warning: return 2;
        case pmbus::Severity::Summary: return 1;
        case pmbus::Severity::Info: break;
    }
    return 0;
}

std::vector<ActiveFlag> StatusReport::active() const {
    std::vector<ActiveFlag> flags;
    // Details first: they say what the summary bits of the word only hint at.
    for (std::size_t i = registers.size(); i-- > 0;) {
        const RegisterValue& r = registers[i];
        for (const pmbus::StatusFlag& f : r.spec->flags) {
            if (r.value & f.mask) flags.push_back({r.spec, &f});
        }
    }
    return flags;
}

pmbus::Severity StatusReport::worst() const {
    pmbus::Severity worst = pmbus::Severity::Info;
    for (const ActiveFlag& a : active()) {
        if (rank(a.flag->severity) > rank(worst)) worst = a.flag->severity;
    }
    return worst;
}

StatusReport readStatus(Ravlon& server, std::uint8_t address) {
    StatusReport report;
    std::uint32_t value = 0;
    if (read(server, ReadWriteWord, kStatusWord, address, value)) {
        report.registers.push_back({pmbus::statusRegister(kStatusWord), static_cast<std::uint16_t>(value)});
    } else if (read(server, ReadWriteByte, kStatusByte, address, value)) {
        report.registers.push_back({pmbus::statusRegister(kStatusByte), static_cast<std::uint16_t>(value & 0xFF)});
    } else {
        return report;
    }
    const RegisterValue summary = report.registers.front();
    std::vector<std::uint8_t> details;
    for (const pmbus::StatusFlag& f : summary.spec->flags) {
        if ((summary.value & f.mask) && f.detail != 0 &&
            std::find(details.begin(), details.end(), f.detail) == details.end()) {
            details.push_back(f.detail);
        }
    }
    for (const std::uint8_t code : details) {
        if (read(server, ReadWriteByte, code, address, value)) {
            report.registers.push_back({pmbus::statusRegister(code), static_cast<std::uint16_t>(value & 0xFF)});
        }
    }
    return report;
}

}  // namespace Korvane::Ravlon::serve
