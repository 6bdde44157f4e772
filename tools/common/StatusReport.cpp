/*
 * Reads a device's status registers through a caller's function and reduces them to flag names or
 * one table cell. Only readStatus calls the reader; activeFlags and statusCell work from the
 * finished report and cause no further reads.
 */
#include "StatusReport.h"

#include <algorithm>
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

bool seen(const std::vector<ActiveFlag>& flags, std::string_view name) {
    return std::any_of(flags.begin(), flags.end(),
                       [name](const ActiveFlag& f) { return f.name == name; });
}

// The pointer leads into report.details and lasts only while that vector is unchanged. Null means
// the register was not read or did not answer.
const StatusReading* detailOf(const StatusReport& report, std::uint8_t code) {
    for (const StatusReading& d : report.details) {
        if (d.code == code) return &d;
    }
    return nullptr;
}

// A set bit is replaced by the flags of its detail register only when that register was read and
// is not zero; otherwise the bit's own name stands, so no set bit is lost. The reading's code must
// be one statusRegister knows, as the result is dereferenced unchecked.
void addFlags(std::vector<ActiveFlag>& flags, const StatusReading& reading,
              const StatusReport& report) {
    for (const pmbus::StatusFlag& f : pmbus::statusRegister(reading.code)->flags) {
        if ((reading.value & f.mask) == 0) continue;
        const StatusReading* detail = f.detail != 0 ? detailOf(report, f.detail) : nullptr;
        if (detail != nullptr && detail->value != 0) {
            addFlags(flags, *detail, report);
            continue;
        }
        if (!seen(flags, f.name)) flags.push_back({f.name, f.severity});
    }
}

}  // namespace

StatusReport readStatus(const StatusReader& read) {
    StatusReport report;
    // The optional is tested, not the value, so a word of 0 counts as an answer.
    if (const auto word = read(pmbus::kStatusWord))
        report.top = StatusReading{pmbus::kStatusWord, *word};
    else if (const auto byte = read(pmbus::kStatusByte))
        report.top = StatusReading{pmbus::kStatusByte, *byte};
    if (!report.top) return report;
    for (const pmbus::StatusFlag& f : pmbus::statusRegister(report.top->code)->flags) {
        // Several bits may point at one register, which is read once if it answers.
        if ((report.top->value & f.mask) == 0 || f.detail == 0 || detailOf(report, f.detail))
            continue;
        if (const auto value = read(f.detail)) report.details.push_back({f.detail, *value});
    }
    return report;
}

std::vector<ActiveFlag> activeFlags(const StatusReport& report) {
    std::vector<ActiveFlag> flags;
    if (report.top) addFlags(flags, *report.top, report);
    // NONE_OF_THE_ABOVE stands for the flags above the low byte; once those
    // are named it says nothing more.
    if (flags.size() > 1) {
        std::erase_if(flags, [](const ActiveFlag& f) { return f.name == "NONE_OF_THE_ABOVE"; });
    }
    return flags;
}

std::string statusCell(const StatusReport& report) {
    if (!report.top) return "-";
    const std::vector<ActiveFlag> flags = activeFlags(report);
    const auto has = [&](pmbus::Severity s) {
        return std::any_of(flags.begin(), flags.end(),
                           [s](const ActiveFlag& f) { return f.severity == s; });
    };
    // A fault outranks a warning. With neither, the cell starts empty and the first flag gets no
    // leading space, so a lone OFF gives "OFF" and no flags give "ok".
    std::string cell = has(pmbus::Severity::Fault)     ? "FAULT"
                       : has(pmbus::Severity::Warning) ? "WARN"
                                                       : "";
    for (const ActiveFlag& f : flags) cell += (cell.empty() ? "" : " ") + std::string(f.name);
    return cell.empty() ? "ok" : cell;
}

}  // namespace Korvane::Ravlon::cli
