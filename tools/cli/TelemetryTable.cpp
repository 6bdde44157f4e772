/*
 * Turns samples into an aligned text table or one JSON document. Both outputs address a reading by
 * its index in kReadings, which is also its place in a sample's raw words, and both take real
 * values from decoded(). The table settles its columns over all samples first, builds every cell
 * as text and prints only when the widest cell of each column is known. A reading without an
 * answer is "-" in the table and absent from the JSON.
 */
#include "TelemetryTable.h"

#include <algorithm>
#include <string>

#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

// VOUT_MODE bits 7..5: 000 is linear mode, the only one LINEAR16 decodes.
bool linearMode(std::uint8_t mode) { return (mode >> 5) == 0; }

// One device answering a reading is enough to give it a column in every row. The indices come out
// in kReadings order, and header() and cells() must use the same list.
std::vector<std::size_t> shownColumns(const std::vector<Sample>& samples) {
    std::vector<std::size_t> columns;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        const bool answered = std::any_of(samples.begin(), samples.end(),
                                          [r](const Sample& s) { return s.raw[r].has_value(); });
        if (kReadings[r].alwaysShown || answered) columns.push_back(r);
    }
    return columns;
}

std::string readingCell(const Sample& s, std::size_t r) {
    if (!s.raw[r]) return "-";
    if (const auto value = decoded(s, r)) return fixed(*value, kReadings[r].decimals);
    return hex(*s.raw[r], 4);  // a word the table cannot decode
}

using Row = std::vector<std::string>;

Row header(const std::vector<std::size_t>& columns) {
    Row row{"ADDR", "PAGE", "VOUT_MODE"};
    for (const std::size_t r : columns) row.emplace_back(kReadings[r].column);
    return row;
}

Row cells(const Sample& s, const std::vector<std::size_t>& columns) {
    Row row{hex(s.address), s.page ? std::to_string(*s.page) : "-",
            s.voutMode ? hex(*s.voutMode) : "-"};
    for (const std::size_t r : columns) row.push_back(readingCell(s, r));
    return row;
}

// The address column is left-aligned, every other column right-aligned.
void printRow(std::ostream& out, const Row& row, const std::vector<std::size_t>& widths) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
        // The subtraction is unsigned, so widths[c] must not be smaller than the cell.
        // printTable() ensures that by taking the maximum over all rows, the heading included.
        const std::string pad(widths[c] - row[c].size(), ' ');
        if (c > 0) line += "  ";
        line += c == 0 ? row[c] + pad : pad + row[c];
    }
    // If the line is all blanks, find_last_not_of() returns npos, npos + 1 wraps to 0 and the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
}

}  // namespace

std::optional<double> decoded(const Sample& s, std::size_t r) {
    if (!s.raw[r]) return std::nullopt;
    if (!kReadings[r].linear16) return PMBusFloatConverter::unsigned2literal(*s.raw[r]);
    // The exponent comes from VOUT_MODE, so the word alone is not enough. Mode 0x17 has 000 in its
    // top bits and is decoded; 0x40 gives 2 there and the reading stays raw.
    if (!s.voutMode || !linearMode(*s.voutMode)) return std::nullopt;
    return PMBusFloatConverter::unsigned2linear(*s.raw[r], *s.voutMode);
}

int printTable(std::ostream& out, const std::vector<Sample>& samples) {
    const std::vector<std::size_t> columns = shownColumns(samples);
    std::vector<Row> rows{header(columns)};
    for (const Sample& s : samples) rows.push_back(cells(s, columns));
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row& row : rows) printRow(out, row, widths);
    // Counts the heading too: two samples give 3. Display uses the number to move the cursor back
    // up.
    return static_cast<int>(rows.size());
}

void printJson(std::ostream& out, const std::vector<Sample>& samples, std::optional<int> refresh) {
    JsonWriter json(out);
    json.beginObject();
    if (refresh) json.field("refresh", *refresh);
    json.key("devices").beginArray();
    for (const Sample& s : samples) {
        json.beginObject().field("address", s.address).key("page").value(s.page);
        json.key("vout_mode").value(s.voutMode).key("readings").beginObject();
        for (std::size_t r = 0; r < kReadings.size(); ++r) {
            // An unanswered reading gets no key at all, while one that was answered but cannot be
            // decoded still appears with its raw word.
            if (!s.raw[r]) continue;
            json.key(kReadings[r].name).beginObject().field("raw", *s.raw[r]);
            json.key("value").value(decoded(s, r)).field("unit", kReadings[r].unit).endObject();
        }
        json.endObject().endObject();
    }
    json.endArray().endObject().endDocument();
}

}  // namespace Korvane::Ravlon::cli
