// The metrics text and the JSON documents, from hand-made snapshots.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Views.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;

namespace {

// Linear search of the table of readings by PMBus command code. A command that is not listed gives
// the table's size, one past the last index. page() uses the result as a subscript without
// checking it, so a command code added there must be in the table.
std::size_t readingIndex(std::uint8_t command) {
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].command == command) return r;
    }
    return cli::kReadings.size();
}

// Builds one page whose readings are the same for every page number; only the number and the
// status word differ. Tests can therefore expect the same voltage or temperature on page 0 and
// page 1, while the status word decides which flags are set.
PageReadings page(std::optional<std::uint8_t> number, std::uint16_t statusWord) {
    PageReadings p;
    p.page = number;
    p.value[readingIndex(0x8B)] = 1.19921875;
    // 0x0266 is 614, and 614 / 512 = 1.19921875 exactly, so value, raw word and step agree and the
    // expected texts need no rounding tolerance.
    p.raw[readingIndex(0x8B)] = 0x0266;
    p.step[readingIndex(0x8B)] = 1.0 / 512;
    p.value[readingIndex(0x8D)] = 45.5;
    p.raw[readingIndex(0x8D)] = 0xE85B;
    p.value[readingIndex(0x94)] = 45.5;  // percent
    // As a LINEAR11 word, 0xF85B has exponent -1 and mantissa 91, so 91 / 2 = 45.5; the step of
    // 0.5 is the weight of one mantissa count.
    p.raw[readingIndex(0x94)] = 0xF85B;
    p.step[readingIndex(0x94)] = 0.5;
    p.value[readingIndex(0x95)] = 500;  // kHz
    p.raw[readingIndex(0x95)] = 0x01F4;
    p.status.top = cli::StatusReading{0x79, statusWord};
    return p;
}

// One adapter with a device that answers on two pages and one that does not answer. Addresses are
// kept here in 8-bit form with the read/write bit clear; the outputs show them shifted right by
// one, so 0xB0 appears as 0x58 and 0x40 as 0x20.
Snapshot boardSnapshot() {
    Snapshot s;
    s.sequence = 7;
    s.adapter = {"sim", "simulated HID adapter", true, "", 0};
    DeviceState regulator{0xB0, true, "", {page(0, 0x8020), page(1, 0)}};
    // STATUS_WORD bit 15 (VOUT) and bit 5 (VOUT_OV_FAULT); STATUS_VOUT OV fault.
    regulator.pages[0].status.details.push_back({0x7A, 0x80});
    s.devices.push_back(regulator);
    s.devices.push_back(DeviceState{0x40, false, "no answer", {}});
    s.counters.polls = 3;
    s.counters.devices[0xB0].exchanges = 3;
    s.counters.devices[0x40].exchanges = 2;
    s.counters.devices[0x40].failures["no_answer"] = 2;
    s.counters.devices[0x40].failures["bad_pec"] = 1;
    s.counters.devices[0x40].pecErrors = 1;
    // The durations are spread so that the buckets checked later differ: one below 5 ms, one
    // between 5 and 25 ms, and one above 5 s that only the +Inf bucket can hold.
    for (double d : {0.002, 0.02, 7.0}) s.counters.pollDuration.observe(d);
    return s;
}

// name{labels} -> value, for every sample line; checks each line's syntax.
std::map<std::string, std::string> samples(const std::string& text) {
    // Group 5 is the value. Inside a quoted label value a bare quote or backslash does not match,
    // only a backslash followed by another character, so a label that was not escaped fails here.
    static const std::regex kSample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-z_]+="([^"\\]|\\.)*",?)*\})? (\S+)$)");
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# ")) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kSample)) << line;
        // A malformed line has already failed the expectation; skipping it lets the remaining
        // lines still be checked.
        if (m.empty()) continue;
        // The value contains no white space, so the last space is the separator even when a label
        // value has spaces. The key keeps the labels in the order printed, so lookups must spell
        // them in that order; at() throws for a series that is absent, which fails the test.
        out[line.substr(0, line.rfind(' '))] = m[5];
    }
    return out;
}

}  // namespace

TEST(PrometheusText, ReadingsInBaseUnitsWithTheirLabels) {
    const auto s = samples(prometheusText(boardSnapshot()));
    EXPECT_EQ(
        s.at(R"(ravlon_vout_volts{adapter="sim",address="0x58",page="1",command="READ_VOUT"})"),
        "1.19921875");
    EXPECT_EQ(
        s.at(
            R"(ravlon_temperature_celsius{adapter="sim",address="0x58",page="0",command="READ_TEMPERATURE_1"})"),
        "45.5");
    // Percent and kilohertz become the base units ratio and hertz, in the
    // shortest text of the exact quotient.
    EXPECT_EQ(
        s.at(
            R"(ravlon_duty_cycle_ratio{adapter="sim",address="0x58",page="0",command="READ_DUTY_CYCLE"})"),
        "0.455");
    // Compared as a number because the shortest text of 500000 may be in exponent notation.
    EXPECT_EQ(
        std::stod(s.at(
            R"(ravlon_switching_frequency_hertz{adapter="sim",address="0x58",page="0",command="READ_FREQUENCY"})")),
        500000.0);
    EXPECT_EQ(s.at(R"(ravlon_device_up{adapter="sim",address="0x58"})"), "1");
    EXPECT_EQ(s.at(R"(ravlon_device_up{adapter="sim",address="0x20"})"), "0");
    EXPECT_EQ(s.at(R"(ravlon_adapter_up{adapter="sim"})"), "1");
}

TEST(PrometheusText, StatusFlagsOfTheWordAndOfTheDetailRegisterBehindASetSummaryBit) {
    const auto s = samples(prometheusText(boardSnapshot()));
    const std::string at = R"(adapter="sim",address="0x58",page="0",)";
    // The prefix ends in a comma so that more labels can follow; here it is the whole label set
    // and the comma is cut off. 32800 is 0x8020 in decimal.
    EXPECT_EQ(s.at("ravlon_status_word{" + at.substr(0, at.size() - 1) + "}"), "32800");
    EXPECT_EQ(s.at("ravlon_status_flag{" + at +
                   R"(register="STATUS_VOUT",flag="VOUT_OV_FAULT",severity="fault"})"),
              "1");
    // Flags that are clear in a register that was read are exported as 0, not left out, so a
    // series does not vanish when its fault ends.
    EXPECT_EQ(s.at("ravlon_status_flag{" + at +
                   R"(register="STATUS_VOUT",flag="VOUT_UV_FAULT",severity="fault"})"),
              "0");
    EXPECT_EQ(s.at("ravlon_status_flag{" + at +
                   R"(register="STATUS_WORD",flag="VOUT",severity="summary"})"),
              "1");
    EXPECT_EQ(
        s.at("ravlon_status_flag{" + at + R"(register="STATUS_WORD",flag="OFF",severity="info"})"),
        "0");
    // Page 1's summary bits are clear: no detail register there.
    for (const auto& [name, value] : s) {
        EXPECT_FALSE(name.find(R"(page="1",register="STATUS_VOUT")") != std::string::npos) << name;
    }
}

TEST(PrometheusText, CountersEndInTotalAndTheHistogramIsCumulative) {
    const std::string text = prometheusText(boardSnapshot());
    const auto s = samples(text);
    EXPECT_EQ(s.at(R"(ravlon_serve_polls_total{adapter="sim"})"), "3");
    EXPECT_EQ(s.at(R"(ravlon_serve_exchanges_total{adapter="sim",address="0x20"})"), "2");
    EXPECT_EQ(
        s.at(
            R"(ravlon_serve_exchange_failures_total{adapter="sim",address="0x20",reason="no_answer"})"),
        "2");
    EXPECT_EQ(s.at(R"(ravlon_serve_pec_errors_total{adapter="sim",address="0x20"})"), "1");
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_failures_total{adapter="sim"})"), "0");
    // The histogram carries the adapter label like every other series of the server.
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_bucket{adapter="sim",le="0.005"})"), "1");
    // Each bucket counts the observations up to its bound: 0.002 and 0.02 are within 0.025, and
    // 7.0 exceeds even the bound of 5, so the count stays at 2 until +Inf makes it 3.
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_bucket{adapter="sim",le="0.025"})"), "2");
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_bucket{adapter="sim",le="5"})"), "2");
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_bucket{adapter="sim",le="+Inf"})"), "3");
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_count{adapter="sim"})"), "3");
    EXPECT_EQ(s.at(R"(ravlon_serve_poll_duration_seconds_sum{adapter="sim"})"), "7.022");
    // One HELP and one TYPE per family, before its samples; counters' names end in _total.
    std::set<std::string> typed;
    // A second pass over the raw text, because the map of samples has lost the comment lines and
    // the order of lines.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# TYPE ")) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            EXPECT_TRUE(typed.insert(name).second) << "TYPE twice: " << name;
            if (type == "counter") {
                EXPECT_TRUE(name.ends_with("_total")) << name;
            }
        } else if (!line.starts_with("# ")) {
            // The name ends at the brace, or at the space when a sample has no labels.
            const std::string name = line.substr(0, line.find_first_of("{ "));
            // A histogram's samples carry suffixes that its TYPE line lacks: the name ending in
            // _seconds_bucket is looked up again without _bucket. The plain name is tried first
            // for the other families.
            const bool known = typed.count(name) || typed.count(name.substr(0, name.rfind('_')));
            EXPECT_TRUE(known) << "sample before its TYPE: " << line;
        }
    }
}

TEST(PrometheusText, LabelValuesAreEscaped) {
    Snapshot s = boardSnapshot();
    // Holds a quote, a backslash and a real line break. The raw string below expects each as two
    // characters; an unescaped line break would split the sample into two lines.
    s.adapter.name = "a\"b\\c\nd";
    EXPECT_NE(prometheusText(s).find(R"(ravlon_adapter_up{adapter="a\"b\\c\nd"} 1)"),
              std::string::npos);
}

TEST(SampleJson, CarriesReadingsAndEveryWordFlagWithTheSetOnesMarked) {
    const std::string json = sampleJson(boardSnapshot());
    EXPECT_NE(json.find(R"("series":"sim/0x58/1/READ_VOUT")"), std::string::npos);
    // Values in their shortest exact form, the text at the format's resolution.
    EXPECT_NE(json.find(R"("raw":614,"value":1.19921875,"text":"1.199","unit":"V")"),
              std::string::npos)
        << json;
    // The JSON keeps percent as the unit, whereas the metrics text divides the same reading by
    // 100.
    EXPECT_NE(json.find(R"("value":45.5,"text":"45.5","unit":"%")"), std::string::npos) << json;
    EXPECT_NE(
        json.find(
            R"({"register":"STATUS_VOUT","name":"VOUT_OV_FAULT","severity":"fault","set":true})"),
        std::string::npos);
    EXPECT_NE(json.find(R"({"register":"STATUS_WORD","name":"OFF","severity":"info","set":false})"),
              std::string::npos);
    EXPECT_NE(json.find(R"("worst":"fault")"), std::string::npos);
    // A device that is down keeps its entry, with its error, an empty page list and empty identity
    // texts, so a reader finds the same keys whether or not it answers.
    EXPECT_NE(
        json.find(R"({"adapter":"sim","address":"0x20","up":false,"error":"no answer","pages":[],)"
                  R"("identity":{"mfr_id":"","model":"","revision":""}})"),
        std::string::npos);
    // The first line break found must also be the last character.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line, for the event stream";
}

TEST(HistoryJson, OneEntryPerPollWithEverySeries) {
    auto first = std::make_shared<Snapshot>(boardSnapshot());
    auto second = std::make_shared<Snapshot>(boardSnapshot());
    // The snapshots are otherwise equal, so only the sequence number shows that both polls are in
    // the history.
    second->sequence = 8;
    const std::string json = historyJson({first, second}, 300, 1.0);
    EXPECT_NE(json.find(R"("capacity":300)"), std::string::npos);
    EXPECT_NE(json.find(R"("sequence":7)"), std::string::npos);
    EXPECT_NE(json.find(R"("sequence":8)"), std::string::npos);
    EXPECT_NE(json.find(R"("sim/0x58/0/READ_TEMPERATURE_1":45.5)"), std::string::npos);
}
