/*
 * Renders telemetry samples as an aligned text table, as CSV rows or as a JSON document. The index
 * `r` into kReadings ties the code together: s.raw[r] is the word read for kReadings[r], absent
 * when there was no answer. The text table settles its columns from all samples first, then builds
 * the heading and the rows from the same choices, and measures them before printing. CSV uses a
 * fixed set of columns, and JSON names just the readings that a sample holds. Voltages are decoded
 * from the VOUT_MODE and coefficients stored in the sample, so output needs no device.
 */
#include "TelemetryTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "JsonWriter.h"
#include "Numbers.h"
#include "StatusReport.h"
#include "Values.h"
#include "platform/tool/ToolPlatform.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Feeds readStatus from the sampled words instead of the bus, looking each requested code up in
// kReadings. The report therefore describes the same moment as the readings.
StatusReport statusOf(const Sample& s) {
    return readStatus([&s](std::uint8_t code) -> std::optional<std::uint16_t> {
        for (std::size_t r = 0; r < kReadings.size(); ++r) {
            if (kReadings[r].command == code) return s.raw[r];
        }
        // A code outside kReadings was not sampled and counts as unanswered.
        return std::nullopt;
    });
}

bool answered(const std::vector<Sample>& samples, std::size_t r) {
    return std::any_of(samples.begin(), samples.end(),
                       [r](const Sample& s) { return s.raw[r].has_value(); });
}

// Returns indexes into kReadings in table order. With no samples, answered() is false throughout
// and just the alwaysShown readings remain: 0, 3, 4, 5 and 14 (VIN, VOUT, IOUT, TEMP1, POUT).
std::vector<std::size_t> shownColumns(const std::vector<Sample>& samples) {
    std::vector<std::size_t> columns;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        // Status registers share the one STATUS column, and their own headings are empty.
        if (kReadings[r].status()) continue;
        if (kReadings[r].alwaysShown || answered(samples, r)) columns.push_back(r);
    }
    return columns;
}

bool statusShown(const std::vector<Sample>& samples) {
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        if (kReadings[r].status() && answered(samples, r)) return true;
    }
    return false;
}

// A reading column holds numbers only: a word the format cannot decode (VID
// without a code table, direct mode without COEFFICIENTS) is "-" there, and
// the word goes to the raw column beside it.
std::string readingCell(const Sample& s, std::size_t r) {
    // The number alone: the unit is in the heading.
    if (const auto value = decoded(s, r)) return rounded(*value, kReadings[r].unit(), stepOf(s, r));
    return "-";
}

// The raw column of READ_VOUT, the one reading whose format may not decode.
constexpr std::size_t kVout = 3;
// kVout is a position in kReadings, not a command code. A row inserted before READ_VOUT stops the
// build here instead of tying the raw column to another reading.
static_assert(kReadings[kVout].command == pmbus::kReadVout);
constexpr std::string_view kVoutWordColumn = "VOUT_WORD";

// Holds a value just when a word was read but did not decode. A missing word and a decoded one
// both give none, so VOUT_WORD then shows "-" in the table and an empty field in CSV.
std::optional<std::string> undecodedVout(const Sample& s) {
    if (!s.raw[kVout] || decoded(s, kVout)) return std::nullopt;
    return hex(*s.raw[kVout], 4);
}

bool voutWordShown(const std::vector<Sample>& samples) {
    return std::any_of(samples.begin(), samples.end(),
                       [](const Sample& s) { return undecodedVout(s).has_value(); });
}

using Row = std::vector<std::string>;

// header() and cells() must be given the same columns and flags, since cells are matched to
// headings by position alone. Five reading columns with both flags set make 3 + 5 + 1 + 1 = 10
// cells in each.
Row header(const std::vector<std::size_t>& columns, bool voutWord, bool status) {
    Row row{"ADDR", "PAGE", "VOUT_MODE"};
    for (const std::size_t r : columns) {
        row.emplace_back(kReadings[r].column);
        if (r == kVout && voutWord) row.emplace_back(kVoutWordColumn);
    }
    if (status) row.emplace_back("STATUS");
    return row;
}

Row cells(const Sample& s, const std::vector<std::size_t>& columns, bool voutWord, bool status) {
    Row row{addressText(s.address), s.page ? std::to_string(*s.page) : "-",
            s.voutMode ? hex(*s.voutMode) : "-"};
    for (const std::size_t r : columns) {
        row.push_back(readingCell(s, r));
        if (r == kVout && voutWord) row.push_back(undecodedVout(s).value_or("-"));
    }
    if (status) row.push_back(statusCell(statusOf(s)));
    return row;
}

// The address and status columns are left-aligned, every other column right-aligned.
void printRow(std::ostream& out, const Row& row, const std::vector<std::size_t>& widths,
              bool status) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
        // widths[c] must be at least the cell's length: the subtraction is unsigned and would wrap
        // to a huge count. printTable keeps this by measuring the same rows it prints.
        const std::string pad(widths[c] - row[c].size(), ' ');
        if (c > 0) line += "  ";
        const bool left = c == 0 || (status && c + 1 == row.size());
        line += left ? row[c] + pad : pad + row[c];
    }
    // A left-aligned status cell ends in padding, which is cut here.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
}

}  // namespace

std::optional<double> decoded(const Sample& s, std::size_t r) {
    if (!s.raw[r] || kReadings[r].status()) return std::nullopt;
    // Every format but Vout is taken as LINEAR11 from here on, so a reading added to kReadings in
    // another format needs a branch of its own.
    if (kReadings[r].pmbus().format != pmbus::DataFormat::Vout)
        return pmbus::decodeLinear11(*s.raw[r]);
    // Direct mode would need the device's COEFFICIENTS, VID mode a code table:
    // those words stay raw.
    if (!s.voutMode) return std::nullopt;
    // READ_VOUT has an unsigned mantissa, hence `false`. With VOUT_MODE 0x17 (exponent -9) the
    // word 0x1800 is 6144 / 512 = 12 V. A word the codec cannot decode comes back as none.
    return ValueCodec(*s.voutMode, ValueOptions{}, false, s.coefficients).real(*s.raw[r]);
}

double stepOf(const Sample& s, std::size_t r) {
    // This test also guarantees that raw[r] is set, and voutMode for the VOUT format, which the
    // lines below dereference unchecked.
    if (!decoded(s, r)) return 0;
    if (kReadings[r].pmbus().format != pmbus::DataFormat::Vout) return linear11Step(*s.raw[r]);
    return ValueCodec(*s.voutMode, ValueOptions{}, false, s.coefficients).step(*s.raw[r]);
}

int printTable(std::ostream& out, const std::vector<Sample>& samples) {
    const std::vector<std::size_t> columns = shownColumns(samples);
    const bool status = statusShown(samples);
    const bool voutWord = voutWordShown(samples);
    // The heading is an ordinary row, so it is measured with the others and counted in the result:
    // samples.size() + 1.
    std::vector<Row> rows{header(columns, voutWord, status)};
    for (const Sample& s : samples) rows.push_back(cells(s, columns, voutWord, status));
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row& row : rows) printRow(out, row, widths, status);
    return static_cast<int>(rows.size());
}

void writeStatus(JsonWriter& json, const StatusReport& report) {
    json.key("status");
    // A null status means that no status was read, which differs from a status with an empty flags
    // array.
    if (!report.top) {
        json.null();
        return;
    }
    // STATUS_WORD has 16 bits and takes four hex digits; another top register is shown as a byte.
    const int digits = report.top->code == pmbus::kStatusWord ? 4 : 2;
    json.beginObject().field(pmbus::statusRegister(report.top->code)->name,
                             hex(report.top->value, digits));
    json.key("flags").beginArray();
    for (const ActiveFlag& f : activeFlags(report)) {
        json.beginObject()
            .field("name", f.name)
            .field("severity", pmbus::severityName(f.severity))
            .endObject();
    }
    json.endArray().endObject();
}

std::string utcNow() {
    // The clock is read once, so seconds and milliseconds cannot come from two different instants.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm utc = platform::utcTime(seconds);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void printCsv(std::ostream& out, const std::vector<Sample>& samples,
              const std::optional<std::string>& time, bool heading) {
    // Every reading column, answered or not, so that the columns of a log
    // stay the same from the first refresh to the last.
    std::vector<std::size_t> columns;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        if (!kReadings[r].status()) columns.push_back(r);
    }
    // The heading must follow the field order of the rows below: 3 leading fields, 16 readings,
    // VOUT_WORD and status make 21, or 22 with time.
    if (heading) {
        out << (time ? "time," : "") << "address,page,vout_mode";
        for (const std::size_t r : columns) {
            out << ',' << kReadings[r].column;
            if (r == kVout) out << ',' << kVoutWordColumn;
        }
        out << ",status\n";
    }
    for (const Sample& s : samples) {
        if (time) out << *time << ',';
        // Missing values are empty fields here, not the "-" of the text table, and their commas
        // stay so that later fields keep their place.
        out << addressText(s.address) << ',' << (s.page ? std::to_string(*s.page) : "") << ','
            << (s.voutMode ? hex(*s.voutMode) : "");
        for (const std::size_t r : columns) {
            const auto value = decoded(s, r);
            out << ',' << (value ? shortest(*value) : "");
            if (r == kVout) out << ',' << undecodedVout(s).value_or("");
        }
        const StatusReport report = statusOf(s);
        out << ',' << (report.top ? statusCell(report) : "") << '\n';
    }
}

void printJson(std::ostream& out, const std::vector<Sample>& samples, std::optional<int> refresh,
               const std::optional<std::string>& time) {
    JsonWriter json(out);
    json.beginObject();
    if (refresh) json.field("refresh", *refresh);
    if (time) json.field("time", *time);
    json.key("devices").beginArray();
    for (const Sample& s : samples) {
        json.beginObject().field("address", addressText(s.address)).key("page").value(s.page);
        json.key("vout_mode")
            .value(s.voutMode ? std::optional(hex(*s.voutMode)) : std::nullopt)
            .key("readings")
            .beginObject();
        for (std::size_t r = 0; r < kReadings.size(); ++r) {
            // An unanswered reading is left out of the object altogether. One that was read but
            // does not decode stays, with its raw word beside an empty value.
            if (!s.raw[r] || kReadings[r].status()) continue;
            json.key(kReadings[r].name()).beginObject().field("raw", hex(*s.raw[r], 4));
            json.key("value").value(decoded(s, r)).field("unit", kReadings[r].unit()).endObject();
        }
        json.endObject();
        writeStatus(json, statusOf(s));
        json.endObject();
    }
    json.endArray().endObject().endDocument();
}

}  // namespace Korvane::Ravlon::cli
