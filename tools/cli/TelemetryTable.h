// Telemetry samples as a table (one row per device and page) or as JSON.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "Telemetry.h"

namespace Korvane::Ravlon::cli {

// The real value of reading `r` in a sample; none when it was not read or,
// for READ_VOUT, when VOUT_MODE is missing or not in linear mode.
std::optional<double> decoded(const Sample& sample, std::size_t r);

// Writes the table; returns the number of lines written.
int printTable(std::ostream& out, const std::vector<Sample>& samples);

// One JSON document; `refresh` numbers the refreshes of --watch.
void printJson(std::ostream& out, const std::vector<Sample>& samples, std::optional<int> refresh);

}  // namespace Korvane::Ravlon::cli
