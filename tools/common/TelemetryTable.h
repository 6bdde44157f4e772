// Telemetry samples as a table (one row per device and page) or as JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Telemetry.h"

namespace Korvane::Ravlon::cli {

// The real value of reading `r` in a sample; none when it was not read or,
// for READ_VOUT, when VOUT_MODE is missing or not in linear mode.
std::optional<double> decoded(const Sample& sample, std::size_t r);
// How finely the word of reading `r` carries its value (0 when not decoded).
double stepOf(const Sample& sample, std::size_t r);

enum class TableFormat { Table, Csv, Json };

// Writes the table; returns the number of lines written.
int printTable(std::ostream& out, const std::vector<Sample>& samples);

// Rows of comma-separated values, every reading column there is, with the
// heading line first when `heading`; `time` starts each row when given.
void printCsv(std::ostream& out, const std::vector<Sample>& samples,
              const std::optional<std::string>& time, bool heading);

// One JSON document; `refresh` numbers the refreshes of --watch, `time` stamps them.
void printJson(std::ostream& out, const std::vector<Sample>& samples, std::optional<int> refresh,
               const std::optional<std::string>& time = std::nullopt);

// The time now, UTC, as ISO 8601 with milliseconds: "2026-12-25T02:10:00.123Z".
std::string utcNow();

}  // namespace Korvane::Ravlon::cli
