#include "StatusFlags.h"

#include <algorithm>

namespace Korvane::Ravlon::serve {

namespace {

constexpr std::uint8_t kStatusByte = 0x78;
constexpr std::uint8_t kStatusWord = 0x79;

// Reads a status byte or word, with a PEC when the PEC option is on.
class StatusReader {
public:
    StatusReader(Ravlon& server, std::uint8_t address, std::uint64_t& pecErrors)
        : server_(server), address_(address), pec_(server.getPecOption() > 0), pecErrors_(pecErrors) {}

    bool read(bool word, std::uint8_t command, std::uint32_t& value) {
        const BusProtocol kind = word ? (pec_ ? ReadWriteWordWithPEC : ReadWriteWord)
                                      : (pec_ ? ReadWriteByteWithPEC : ReadWriteByte);
        if (server_.get_Data(kind, command, address_, value) == Successful) return true;
        if (server_.getLastStatus() == BadPEC) ++pecErrors_;
        return false;
    }

private:
    Ravlon& server_;
    std::uint8_t address_;
    bool pec_;
    std::uint64_t& pecErrors_;
};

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

StatusReport readStatus(Ravlon& server, std::uint8_t address, std::uint64_t& pecErrors) {
    StatusReader reader(server, address, pecErrors);
    StatusReport report;
    std::uint32_t value = 0;
    if (reader.read(true, kStatusWord, value)) {
        report.registers.push_back({pmbus::statusRegister(kStatusWord), static_cast<std::uint16_t>(value)});
    } else if (reader.read(false, kStatusByte, value)) {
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
        const pmbus::StatusRegister* spec = pmbus::statusRegister(code);
        if (spec && reader.read(false, code, value)) {
            report.registers.push_back({spec, static_cast<std::uint16_t>(value & 0xFF)});
        }
    }
    return report;
}

}  // namespace Korvane::Ravlon::serve
