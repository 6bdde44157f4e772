/*
 * Renders snapshots and events as complete strings in memory, keeping the order of the vectors
 * passed in. The CSV and the text log share isoTime(), while the JSON carries times as a number of
 * milliseconds. eventsJson() supplies the enclosing document and leaves the event objects to
 * writeEvent(), which can also write into a document that another caller has opened.
 */
#include "Exports.h"

#include <cstdio>
#include <sstream>

#include "Numbers.h"
#include "TelemetryReadings.h"

namespace Korvane::Ravlon::serve {

namespace {

std::string pageText(const std::optional<std::uint8_t>& page) {
    return page ? std::to_string(*page) : std::string();
}

// A serial number is the adapter's own text: quoted when it holds what
// would end a cell.
std::string csvCell(const std::string& text) {
    // Text without a comma, quote or line break goes out unchanged. Otherwise inner quotes are
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

}  // namespace

double unixMillis(std::chrono::system_clock::time_point t) {
    // A double holds whole numbers exactly up to 2^53, far above present millisecond counts, so no
    // precision is lost here.
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, which keeps the time of day non-negative even before 1970: -1
    // ms falls on day -1 with 86399999 ms left, giving 1969-12-31T23:59:59.999Z.
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    // A four-digit year needs 24 characters and the terminator.
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string historyCsv(const std::vector<SnapshotPtr>& history) {
    std::ostringstream out;
    out << "time,adapter,address,page,command,value,unit\n";
    for (const SnapshotPtr& s : history) {
        // Formatted once per snapshot, so the rows of one poll carry the same stamp.
        const std::string time = isoTime(s->time);
        for (const DeviceState& d : s->devices) {
            for (const PageReadings& p : d.pages) {
                // The index pairs a page's value with its entry in kReadings, so both must keep
                // the same order.
                for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
                    // A missing reading leaves out its row instead of writing an empty cell.
                    if (!p.value[r]) continue;
                    out << time << ',' << csvCell(s->adapter.name) << ','
                        << cli::addressText(d.address) << ',' << pageText(p.page) << ','
                        << cli::kReadings[r].name() << ',' << cli::shortest(*p.value[r]) << ','
                        << cli::kReadings[r].unit() << '\n';
                }
            }
        }
    }
    return out.str();
}

std::string eventsText(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        text += isoTime(e.time) + ' ' + e.adapter + ' ' + cli::addressText(e.address);
        // Without a page this part is dropped, so the kind has no fixed position among the words
        // of a line.
        if (e.page) text += " page " + std::to_string(*e.page);
        text += ' ' + e.kind + ' ' + e.severity + ' ' + e.text + '\n';
    }
    return text;
}

void writeEvent(cli::JsonWriter& json, const Event& e) {
    json.beginObject().field("id", e.id).field("time", unixMillis(e.time));
    json.field("adapter", e.adapter).field("address", cli::addressText(e.address));
    json.key("page").value(e.page);
    json.field("kind", e.kind).field("severity", e.severity).field("text", e.text).endObject();
}

std::string eventsJson(const std::vector<Event>& events) {
    std::ostringstream out;
    cli::JsonWriter json(out);
    json.beginObject().key("events").beginArray();
    for (const Event& e : events) writeEvent(json, e);
    // The document is finished before the stream's text is taken; with no events the array is
    // simply empty.
    json.endArray().endObject().endDocument();
    return out.str();
}

}  // namespace Korvane::Ravlon::serve
