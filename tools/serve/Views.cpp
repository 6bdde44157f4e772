/*
 * Renders snapshots as Prometheus text and as JSON. For Prometheus, each metrics function walks
 * one snapshot and writes into an Exposition that the adapters share; it keeps one text block per
 * metric name, so a family has to be named before its samples are added. For JSON, small writers
 * nest objects on one JsonWriter: device, then page, then limits, readings and status. Status
 * registers reach both outputs through registersOf(), and seriesKey() builds the same keys for the
 * sample and the history, so that a client can join the two.
 */
#include "Views.h"

#include <cmath>
#include <sstream>

#include "DeviceIdentity.h"
#include "Exports.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "Values.h"

namespace Korvane::Ravlon::serve {

namespace {

using cli::kReadings;

// Escapes the three characters that would end or break a quoted label value: backslash, quote and
// line feed. For example rail"A comes out as rail\"A.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// A device without PAGE gives an empty text, and Prometheus treats an empty label as if it were
// absent.
std::string pageText(const std::optional<std::uint8_t>& page) {
    return page ? std::to_string(*page) : std::string();
}

// NaN and the infinities need the spellings the exposition format knows; finite values go through
// shortest(). The histogram's bucket bounds are written with it too.
std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    return cli::shortest(value);
}

// A reading in its metric's base unit. A factor below 1 divides by its whole
// inverse: 45.5 % / 100 is the double nearest 0.455, where 45.5 * 0.01 is
// not, and would print as 0.45500000000000002.
double inBaseUnit(double value, double factor) {
    // Rounding takes out the error of 1 / factor, so the division is by an exact whole number:
    // 0.01 gives 100. This suits only factors whose inverse is whole; 0.4 would divide by 3
    // instead of 2.5.
    return factor < 1 ? value / std::round(1 / factor) : value * factor;
}

// Writes families: HELP and TYPE once per name, then its samples. A sample
// joins the family named last; the samples of a family named again (for
// the next adapter) join those it has, so every family stands together.
class Exposition {
public:
    void family(std::string_view name, std::string_view type, std::string_view help) {
        // The search runs on current_ itself: a match leaves it at that family, and no match
        // leaves it at families_.size(), the index the push_back below fills. With three families
        // and a new name it ends at 3. Type and help count only when the name is new.
        for (current_ = 0; current_ < families_.size(); ++current_) {
            if (families_[current_].name == name) return;
        }
        std::ostringstream header;
        header << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
        families_.push_back({std::string(name), header.str()});
    }
    void sample(std::string_view name, const std::string& labels, double value) {
        // at() throws std::out_of_range when no family has been named yet. The name is passed
        // again because a histogram's samples carry suffixes such as _bucket that its family name
        // lacks.
        std::string& out = families_.at(current_).text;
        out += name;
        if (!labels.empty()) out += '{' + labels + '}';
        out += ' ' + number(value) + '\n';
    }
    std::string text() const {
        std::string all;
        for (const Family& f : families_) all += f.text;
        return all;
    }

private:
    struct Family {
        std::string name;
        std::string text;  // HELP, TYPE and the samples so far
    };
    std::vector<Family> families_;
    std::size_t current_ = 0;
};

class Labels {
public:
    // Returns itself so that calls can be chained; the comma goes before every pair but the first.
    // Values are escaped here, names are written as they are.
    Labels& add(std::string_view name, std::string_view value) {
        if (!text_.empty()) text_ += ',';
        text_ += std::string(name) + "=\"" + labelValue(value) + '"';
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

Labels deviceLabels(const Snapshot& s, std::uint8_t address) {
    Labels l;
    l.add("adapter", s.adapter.name).add("address", cli::addressText(address));
    return l;
}

Labels pageLabels(const Snapshot& s, std::uint8_t address, const PageReadings& p) {
    Labels l = deviceLabels(s, address);
    l.add("page", pageText(p.page));
    return l;
}

void readingMetrics(Exposition& e, const Snapshot& s) {
    // Grouped by reading, in table order: the rows of one metric stand
    // together, so every family's samples come together.
    std::string_view help;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        const cli::ReadingDefinition& reading = kReadings[r];
        if (reading.metric.empty()) continue;
        // A row without a help text takes the last one given, so rows that share a metric can
        // state it once, on the first of them. Rows without a metric are skipped before this and
        // leave help alone.
        if (!reading.metricHelp.empty()) help = reading.metricHelp;
        for (const DeviceState& d : s.devices) {
            for (const PageReadings& p : d.pages) {
                if (!p.value[r]) continue;
                // Named only when there is a sample to write, so a reading that no page holds gets
                // no HELP and TYPE lines.
                e.family(reading.metric, "gauge", help);
                Labels l = pageLabels(s, d.address, p);
                // Tells apart readings that share one metric name; without it their samples on a
                // page would have equal labels.
                l.add("command", reading.name());
                e.sample(reading.metric, l.text(), inBaseUnit(*p.value[r], reading.metricScale));
            }
        }
    }
}

void statusMetrics(Exposition& e, const Snapshot& s) {
    for (const DeviceState& d : s.devices) {
        for (const PageReadings& p : d.pages) {
            if (!p.status.top) continue;
            e.family("ravlon_status_word", "gauge",
                     "STATUS_WORD as a number (STATUS_BYTE on a device without STATUS_WORD).");
            e.sample("ravlon_status_word", pageLabels(s, d.address, p).text(), p.status.top->value);
        }
    }
    for (const DeviceState& d : s.devices) {
        for (const PageReadings& p : d.pages) {
            for (const RegisterValue& r : registersOf(p.status)) {
                e.family("ravlon_status_flag", "gauge",
                         "1 while the status flag is set; a detail register while a bit that "
                         "points to it is set.");
                // Every flag of the layout gets a sample, 0 when clear, so a flag that clears goes
                // to 0 instead of vanishing as long as its register is reported.
                for (const pmbus::StatusFlag& f : r.layout->flags) {
                    Labels l = pageLabels(s, d.address, p);
                    l.add("register", r.layout->name).add("flag", f.name);
                    l.add("severity", pmbus::severityName(f.severity));
                    e.sample("ravlon_status_flag", l.text(), (r.value & f.mask) ? 1 : 0);
                }
            }
        }
    }
}

void upMetrics(Exposition& e, const Snapshot& s) {
    e.family("ravlon_adapter_up", "gauge", "1 while the adapter is connected.");
    e.sample("ravlon_adapter_up", Labels().add("adapter", s.adapter.name).text(),
             s.adapter.connected ? 1 : 0);
    // Leaves before naming the family, which could otherwise stand with a header and no samples.
    if (s.devices.empty()) return;
    e.family("ravlon_device_up", "gauge", "1 while the device answered its last poll.");
    for (const DeviceState& d : s.devices) {
        e.sample("ravlon_device_up", deviceLabels(s, d.address).text(), d.up ? 1 : 0);
    }
}

// Who each device that answers says it is, as labels of a series of value 1
// (join it to the readings on adapter and address).
void infoMetrics(Exposition& e, const Snapshot& s) {
    for (const DeviceState& d : s.devices) {
        // A device that is down drops out of this metric; ravlon_device_up still shows it, with 0.
        if (!d.up) continue;
        e.family("ravlon_device_info", "gauge",
                 "1 for each device that answers, labelled with MFR_ID, MFR_MODEL, MFR_REVISION "
                 "and MFR_SERIAL (empty where the device does not answer one).");
        Labels l = deviceLabels(s, d.address);
        l.add("mfr_id", d.identity.mfrId.value_or("")).add("model", d.identity.model.value_or(""));
        l.add("revision", d.identity.revision.value_or(""));
        l.add("serial", d.identity.serial.value_or(""));
        e.sample("ravlon_device_info", l.text(), 1);
    }
}

void alertMetrics(Exposition& e, const Snapshot& s) {
    if (s.counters.alerts.empty()) return;
    e.family("ravlon_alerts_total", "counter",
             "Times the device answered the Alert Response Address: it pulled SMBALERT#.");
    for (const auto& [address, count] : s.counters.alerts) {
        e.sample("ravlon_alerts_total", deviceLabels(s, address).text(),
                 static_cast<double>(count));
    }
}

void counterMetrics(Exposition& e, const Snapshot& s) {
    const Counters& c = s.counters;
    const std::string adapter = Labels().add("adapter", s.adapter.name).text();
    e.family("ravlon_serve_polls_total", "counter", "Polls of the bus since the server started.");
    e.sample("ravlon_serve_polls_total", adapter, static_cast<double>(c.polls));
    e.family("ravlon_serve_adapter_reconnects_total", "counter",
             "Times the adapter was opened again after it was lost.");
    e.sample("ravlon_serve_adapter_reconnects_total", adapter, static_cast<double>(c.reconnects));
    e.family("ravlon_serve_poll_failures_total", "counter",
             "Polls (or writes between them) that failed in the server itself; each is logged, at "
             "most once a minute.");
    e.sample("ravlon_serve_poll_failures_total", adapter, static_cast<double>(c.pollFailures));
    if (!c.devices.empty()) {
        e.family("ravlon_serve_exchanges_total", "counter",
                 "Telemetry exchanges with the device (one per device and poll).");
        for (const auto& [address, d] : c.devices) {
            e.sample("ravlon_serve_exchanges_total", deviceLabels(s, address).text(),
                     static_cast<double>(d.exchanges));
        }
        // A second pass over the devices, since sample() writes to the family named last: one loop
        // would have to switch families for every device.
        e.family("ravlon_serve_pec_errors_total", "counter",
                 "Exchanges that failed on a packet error code that did not match.");
        for (const auto& [address, d] : c.devices) {
            e.sample("ravlon_serve_pec_errors_total", deviceLabels(s, address).text(),
                     static_cast<double>(d.pecErrors));
        }
    }
    // A device may be counted without having failed, so the family is named at the first failure
    // reason found rather than up front.
    bool anyFailure = false;
    for (const auto& [address, d] : c.devices) {
        for (const auto& [reason, count] : d.failures) {
            if (!anyFailure) {
                e.family("ravlon_serve_exchange_failures_total", "counter",
                         "Exchanges that failed, by reason.");
                anyFailure = true;
            }
            Labels l = deviceLabels(s, address);
            l.add("reason", reason);
            e.sample("ravlon_serve_exchange_failures_total", l.text(), static_cast<double>(count));
        }
    }
    // Prometheus reads histogram buckets as cumulative, and nothing is added up here, so
    // buckets[i] must already count every poll that took at most kBounds[i].
    const DurationHistogram& h = c.pollDuration;
    e.family("ravlon_serve_poll_duration_seconds", "histogram",
             "How long one poll of the bus took.");
    const auto bucket = [&](std::string_view bound) {
        return Labels().add("adapter", s.adapter.name).add("le", bound).text();
    };
    for (std::size_t i = 0; i < DurationHistogram::kBounds.size(); ++i) {
        e.sample("ravlon_serve_poll_duration_seconds_bucket",
                 bucket(number(DurationHistogram::kBounds[i])), static_cast<double>(h.buckets[i]));
    }
    // The format requires a +Inf bucket equal to the total count, so h.count is written both here
    // and as _count.
    e.sample("ravlon_serve_poll_duration_seconds_bucket", bucket("+Inf"),
             static_cast<double>(h.count));
    e.sample("ravlon_serve_poll_duration_seconds_sum", adapter, h.sum);
    e.sample("ravlon_serve_poll_duration_seconds_count", adapter, static_cast<double>(h.count));
}

// Names one series across the JSON documents. Without a page that part becomes "-", not empty as
// in the Prometheus label: sim/0x58/-/READ_VOUT.
std::string seriesKey(const std::string& adapter, std::uint8_t address,
                      const std::optional<std::uint8_t>& page, std::string_view command) {
    return adapter + "/" + cli::addressText(address) + "/" + (page ? std::to_string(*page) : "-") +
           "/" + std::string(command);
}

using SinceTimes = std::map<std::string, std::chrono::system_clock::time_point, std::less<>>;

// A set warn or fault flag carries the time it was first seen set.
void writeFlag(cli::JsonWriter& json, const pmbus::StatusRegister& reg, const pmbus::StatusFlag& f,
               bool set, const SinceTimes& since) {
    json.beginObject().field("register", reg.name).field("name", f.name);
    json.field("severity", pmbus::severityName(f.severity)).field("set", set);
    // The times are looked up by flag name alone, without the register, so flags of the same name
    // share one entry. A clear flag gets no time even when the map holds one.
    const auto first = since.find(f.name);
    if (set && first != since.end()) json.field("since", unixMillis(first->second));
    json.endObject();
}

// The flags set in the detail registers, then every flag of STATUS_WORD (or
// STATUS_BYTE), set or not, so that the page can show them all.
void writeStatus(cli::JsonWriter& json, const cli::StatusReport& status, const SinceTimes& since) {
    json.key("status").beginObject();
    const std::vector<RegisterValue> registers = registersOf(status);
    // No status was read: the same keys are written with null, "unknown" and an empty list, so the
    // object keeps its shape for the reader.
    if (registers.empty()) {
        json.key("register").null().key("word").null().field("worst", "unknown");
        json.key("flags").beginArray().endArray().endObject();
        return;
    }
    const RegisterValue& top = registers.front();
    json.field("register", top.layout->name).field("word", top.value);
    json.field("worst", pmbus::severityName(worst(status)));
    json.key("flags").beginArray();
    // Starts at 1 because registers[0] is the top register, whose flags follow in the loop below
    // with their set state. Clear detail flags are left out.
    for (std::size_t i = 1; i < registers.size(); ++i) {
        for (const pmbus::StatusFlag& f : registers[i].layout->flags) {
            if (registers[i].value & f.mask) writeFlag(json, *registers[i].layout, f, true, since);
        }
    }
    for (const pmbus::StatusFlag& f : top.layout->flags) {
        writeFlag(json, *top.layout, f, (top.value & f.mask) != 0, since);
    }
    json.endArray().endObject();
}

// The limits the page holds, each with the reading it bounds.
void writeLimits(cli::JsonWriter& json, const std::vector<LimitValue>& limits) {
    json.key("limits").beginArray();
    for (const LimitValue& l : limits) {
        json.beginObject().field("reading", pmbus::commandByCode(l.definition->reading)->name);
        json.field("command", pmbus::commandByCode(l.definition->command)->name);
        json.field("severity", pmbus::severityName(l.definition->severity));
        json.field("side", l.definition->upper ? "upper" : "lower")
            .field("value", l.value)
            .endObject();
    }
    json.endArray();
}

void writePage(cli::JsonWriter& json, const std::string& adapter, std::uint8_t address,
               const PageReadings& p) {
    json.beginObject().key("page").value(p.page).key("vout_mode").value(p.voutMode);
    json.key("vout_mode_text");
    if (p.voutMode)
        json.value(cli::voutModeText(*p.voutMode));
    else
        json.null();
    writeLimits(json, p.limits);
    json.key("readings").beginArray();
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        // Status registers go out through writeStatus() as flags instead; a reading without a raw
        // word is left out altogether.
        if (!p.raw[r] || kReadings[r].status()) continue;
        const std::string_view unit = kReadings[r].unit();
        json.beginObject()
            .field("command", kReadings[r].name())
            .field("code", kReadings[r].command);
        json.field("series", seriesKey(adapter, address, p.page, kReadings[r].name()));
        json.field("label", kReadings[r].column)
            .field("raw", *p.raw[r])
            .key("value")
            .value(p.value[r]);
        // A raw word that has no decoded value is still shown, as hex; a decoded one is rounded
        // with the unit and the step of this reading.
        json.key("text").value(p.value[r] ? cli::rounded(*p.value[r], unit, p.step[r])
                                          : cli::hex(*p.raw[r], 4));
        json.field("unit", unit).endObject();
    }
    json.endArray();
    writeStatus(json, p.status, p.since);
    json.endObject();
}

// The adapter and its last poll.
void writeAdapter(cli::JsonWriter& json, const Snapshot& s) {
    json.beginObject().field("name", s.adapter.name);
    json.field("description", s.adapter.description).field("connected", s.adapter.connected);
    json.field("message", s.adapter.message).field("retry_seconds", s.adapter.retrySeconds);
    json.field("sequence", s.sequence).field("time", unixMillis(s.time));
    json.field("poll_seconds", s.pollSeconds).endObject();
}

void writeDevice(cli::JsonWriter& json, const std::string& adapter, const DeviceState& d) {
    json.beginObject().field("adapter", adapter).field("address", cli::addressText(d.address));
    json.field("up", d.up).field("error", d.error).key("pages").beginArray();
    for (const PageReadings& p : d.pages) writePage(json, adapter, d.address, p);
    json.endArray().key("identity").beginObject();
    // An identity field the device has not given becomes an empty string, not null. The serial is
    // not part of this document, though ravlon_device_info carries it.
    json.field("mfr_id", d.identity.mfrId.value_or(""));
    json.field("model", d.identity.model.value_or(""));
    json.field("revision", d.identity.revision.value_or("")).endObject();
    json.endObject();
}

// An alert that stands: who answered the Alert Response Address, when, with
// what status, and how often it has so far.
void writeAlert(cli::JsonWriter& json, const Snapshot& s, const StandingAlert& a) {
    json.beginObject()
        .field("adapter", s.adapter.name)
        .field("address", cli::addressText(a.address));
    json.field("time", unixMillis(a.time));
    json.field("status", a.status).field("severity", a.severity);
    // The count comes from the adapter's running counters, not from the alert itself, and is 0
    // when they hold no entry for the address.
    const auto count = s.counters.alerts.find(a.address);
    json.field("count", count == s.counters.alerts.end() ? 0 : count->second).endObject();
}

}  // namespace

std::string prometheusText(const std::vector<SnapshotPtr>& snapshots) {
    // One Exposition for all adapters: with two of them ravlon_adapter_up gets one header and two
    // samples. A new one per adapter would repeat the HELP and TYPE lines, which the format does
    // not allow.
    Exposition e;
    for (const SnapshotPtr& s : snapshots) {
        readingMetrics(e, *s);
        statusMetrics(e, *s);
        upMetrics(e, *s);
        infoMetrics(e, *s);
        alertMetrics(e, *s);
        counterMetrics(e, *s);
    }
    return e.text();
}

std::string prometheusText(const Snapshot& snapshot) {
    // Copies the snapshot into a shared pointer to reuse the list version, so both give the same
    // text for one adapter.
    return prometheusText({std::make_shared<const Snapshot>(snapshot)});
}

std::string sampleJson(const std::vector<SnapshotPtr>& snapshots) {
    std::uint64_t sequence = 0;
    // Begins at the clock's epoch, which is what an empty list reports.
    std::chrono::system_clock::time_point newest{};
    bool writes = false;
    for (const SnapshotPtr& s : snapshots) {
        // With adapters at 4 and 7 the sum is 11, and when either goes up by 1 it is 12. The
        // highest of them would stay at 7 while the first adapter moved on.
        sequence += s->sequence;
        newest = std::max(newest, s->time);
        writes = writes || s->writes;
    }
    std::ostringstream out;
    cli::JsonWriter json(out);
    json.beginObject().field("sequence", sequence).field("time", unixMillis(newest));
    json.field("writes", writes).key("adapters").beginArray();
    for (const SnapshotPtr& s : snapshots) writeAdapter(json, *s);
    json.endArray().key("devices").beginArray();
    for (const SnapshotPtr& s : snapshots) {
        for (const DeviceState& d : s->devices) writeDevice(json, s->adapter.name, d);
    }
    json.endArray().key("events").beginArray();
    for (const SnapshotPtr& s : snapshots) {
        for (const Event& e : s->events) writeEvent(json, e);
    }
    json.endArray().key("alerts").beginArray();
    for (const SnapshotPtr& s : snapshots) {
        for (const StandingAlert& a : s->alerts) writeAlert(json, *s, a);
    }
    json.endArray().endObject().endDocument();
    return out.str();
}

std::string sampleJson(const Snapshot& snapshot) {
    return sampleJson({std::make_shared<const Snapshot>(snapshot)});
}

// Writes the list in the order given and drops no entry: capacity and interval only go out as
// figures for the reader.
std::string historyJson(const std::vector<SnapshotPtr>& history, std::size_t capacity,
                        double intervalSeconds) {
    std::ostringstream out;
    cli::JsonWriter json(out);
    json.beginObject().field("interval_seconds", intervalSeconds).field("capacity", capacity);
    json.key("samples").beginArray();
    for (const SnapshotPtr& s : history) {
        json.beginObject().field("adapter", s->adapter.name).field("sequence", s->sequence);
        json.field("time", unixMillis(s->time)).key("values").beginObject();
        for (const DeviceState& d : s->devices) {
            for (const PageReadings& p : d.pages) {
                for (std::size_t r = 0; r < kReadings.size(); ++r) {
                    // A reading without a decoded value leaves its key out of this entry, so keys
                    // can differ from one entry to the next and a gap is not a 0.
                    if (p.value[r]) {
                        json.field(
                            seriesKey(s->adapter.name, d.address, p.page, kReadings[r].name()),
                            *p.value[r]);
                    }
                }
            }
        }
        json.endObject().endObject();
    }
    json.endArray().endObject().endDocument();
    return out.str();
}

}  // namespace Korvane::Ravlon::serve
