/*
 * Answers status questions from a telemetry sample's stored words. statusOf() hands
 * cli::readStatus() a lookup into the sample, and the resulting report feeds the rest.
 * registersOf() pairs values with their layouts, while worst() ranks the active flags and
 * alertSeverity() reduces that to two levels.
 */
#include "StatusFlags.h"

namespace Korvane::Ravlon::serve {

cli::StatusReport statusOf(const cli::Sample& sample) {
    return cli::readStatus([&sample](std::uint8_t code) -> std::optional<std::uint16_t> {
        for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
            if (cli::kReadings[r].command == code) return sample.raw[r];
        }
        // A code outside kReadings counts as a register that was not read.
        return std::nullopt;
    });
}

std::vector<RegisterValue> registersOf(const cli::StatusReport& report) {
    std::vector<RegisterValue> registers;
    if (!report.top) return registers;
    registers.push_back({pmbus::statusRegister(report.top->code), report.top->value});
    for (const cli::StatusReading& d : report.details) {
        // A detail register without a known layout is left out, since callers read flags through
        // that pointer.
        if (const pmbus::StatusRegister* layout = pmbus::statusRegister(d.code))
            registers.push_back({layout, d.value});
    }
    return registers;
}

int rank(pmbus::Severity severity) {
    switch (severity) {
        case pmbus::Severity::Fault: return 3;
        case pmbus::Severity::Warning: return 2;
        case pmbus::Severity::Summary: return 1;
        case pmbus::Severity::Info: break;
    }
    return 0;
}

pmbus::Severity worst(const cli::StatusReport& report) {
    pmbus::Severity worst = pmbus::Severity::Info;
    for (const cli::ActiveFlag& f : cli::activeFlags(report)) {
        if (rank(f.severity) > rank(worst)) worst = f.severity;
    }
    return worst;
}

std::string_view alertSeverity(const cli::StatusReport& report) {
    return worst(report) == pmbus::Severity::Fault ? "fault" : "warning";
}

}  // namespace Korvane::Ravlon::serve
