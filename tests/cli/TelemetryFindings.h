// What a telemetry sweep found, as text to compare: per sample its address,
// page and VOUT_MODE and every raw reading ('-' where none was read).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Telemetry.h"

namespace cli_run {

inline std::string findings(const std::vector<Korvane::Ravlon::cli::Sample>& samples) {
    std::ostringstream out;
    for (const Korvane::Ravlon::cli::Sample& s : samples) {
        out << int(s.address) << '/' << (s.page ? int(*s.page) : -1) << '/'
            << (s.voutMode ? int(*s.voutMode) : -1);
        for (const auto& r : s.raw) out << ' ' << (r ? std::to_string(*r) : "-");
        out << '\n';
    }
    return out.str();
}

}  // namespace cli_run
