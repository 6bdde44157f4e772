/*
 * Converts PMBus device settings between configuration text and tables of commands, in both
 * directions. Reading goes from parseConfig, which walks address tables and then page tables, to
 * parseEntry for each key and on to parseScaled for text that carries a unit; what does not fit
 * ends in failAt, which throws. Writing goes through configText, which edits the old text line by
 * line instead of parsing it as TOML. Addresses are 8-bit in the structures and 7-bit in table
 * names, so both directions shift by one bit.
 */
#include "ConfigFile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include "Errors.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::string_view kPagePrefix = "page_";

// The formats for which parseEntry takes text or a floating-point number; a command in another
// format takes an integer only.
bool scaled(const pmbus::Command& c) {
    return c.format == pmbus::DataFormat::Linear11 || c.format == pmbus::DataFormat::Vout;
}

// Throwing here, and never returning, is what lets callers use a pointer or optional right after
// checking it.
[[noreturn]] void failAt(const std::string& where, const toml::source_region& at,
                         const std::string& why) {
    throw UsageError("configuration " + where + ":" + std::to_string(at.begin.line) + ": " + why);
}

// "1.200 V", "1.2V", "1.2": a number and, if given, the command's unit.
double parseScaled(const std::string& text, const pmbus::Command& c, const std::string& where,
                   const toml::source_region& at) {
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && *first == ' ') ++first;
    double value = 0;
    // from_chars skips no spaces itself, hence the loop above, and it ignores the locale, so the
    // decimal point is '.' everywhere. It stops at the first character that is not part of the
    // number: "1.200 V" gives 1.2 and leaves " V" for the unit.
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars also accepts "inf" and "nan", so a successful parse alone is not enough.
    if (ec != std::errc() || !std::isfinite(value))
        failAt(where, at, "bad value \"" + text + "\" for " + std::string(c.name));
    std::string unit(end, last);
    // If only spaces are left, this erase gets npos and empties the string; the next one then
    // starts at npos + 1, which is 0, and does nothing.
    unit.erase(0, unit.find_first_not_of(' '));
    unit.erase(unit.find_last_not_of(' ') + 1);
    // The comparison is exact and nothing is converted: "1200 mV" for a command in V is refused,
    // not read as 1.2.
    if (!unit.empty() && unit != c.unit) {
        failAt(where, at,
               std::string(c.name) + " is in " +
                   (c.unit.empty() ? std::string("no unit") : std::string(c.unit)) + ", not " +
                   unit);
    }
    return value;
}

// The type of the TOML value decides its meaning, and a returned entry has exactly one of value
// and raw set. For a scaled command, 48 is the raw word 48, while 48.0 and "48" are 48 in the
// command's unit.
ConfigEntry parseEntry(const std::string& name, const toml::node& node, const std::string& where) {
    const pmbus::Command* c = pmbus::commandByName(name);
    if (c == nullptr) {
        const std::string_view near = pmbus::closestCommandName(name);
        failAt(where, node.source(),
               "unknown command " + inQuotes(name) +
                   (near.empty() ? "" : " (did you mean " + std::string(near) + "?)"));
    }
    // An entry's raw value holds 16 bits at most, so commands with other transactions have no
    // place in it.
    if (c->transaction != pmbus::Transaction::Byte && c->transaction != pmbus::Transaction::Word) {
        failAt(where, node.source(), std::string(c->name) + " is not a byte or word command");
    }
    ConfigEntry e{c, std::nullopt, std::nullopt};
    const long long largest = c->transaction == pmbus::Transaction::Byte ? 0xFF : 0xFFFF;
    if (const auto* i = node.as_integer()) {
        // Checked before the cast below, which would otherwise cut the number silently: 0x180 for
        // a byte command fails here and does not become 0x80.
        if (i->get() < 0 || i->get() > largest)
            failAt(where, node.source(), "value of " + std::string(c->name) + " out of range");
        e.raw = static_cast<std::uint16_t>(i->get());
    } else if (const auto* s = node.as_string(); s && scaled(*c)) {
        e.value = parseScaled(s->get(), *c, where, node.source());
    } else if (const auto* f = node.as_floating_point(); f && scaled(*c)) {
        e.value = f->get();
    } else {
        // Reached for booleans, arrays and tables, and for text or a floating-point number given
        // to a command that is not scaled.
        failAt(where, node.source(),
               std::string(c->name) +
                   (scaled(*c) ? " takes a value in its unit (\"1.200 V\") or a raw word"
                               : " takes a raw value (0x80)"));
    }
    return e;
}

}  // namespace

// The address byte loses its lowest bit: 0xB8 and page 0 give "0x5c.page_0". configText compares
// this text with the file's headers, so the spelling matters.
std::string tableName(std::uint8_t address, std::uint8_t page) {
    return hex(address >> 1u) + "." + std::string(kPagePrefix) + std::to_string(page);
}

// Returns a complete configuration or throws; a document without tables gives an empty one.
Config parseConfig(const std::string& text, const std::string& where) {
    toml::table document;
    try {
        document = toml::parse(text, where);
    } catch (const toml::parse_error& e) {
        failAt(where, e.source(), std::string(e.description()));
    }
    Config config;
    for (auto&& [addressKey, device] : document) {
        const auto address = parseUnsigned(std::string(addressKey.str()));
        const toml::table* pages = device.as_table();
        // An 8-bit address byte such as 0xB8 is above the limit and is refused. The test for a
        // missing address comes first because the next two dereference it.
        if (!address || *address < 0x03 || *address > 0x77 || !pages) {
            failAt(where, device.source(),
                   "a table per 7-bit device address: [0x5c." + std::string(kPagePrefix) +
                       "0], not " + inQuotes(addressKey.str()));
        }
        for (auto&& [pageKey, entries] : *pages) {
            const std::string key(pageKey.str());
            // rfind from position 0 can match only at the start of the key: "page_12" gives "12",
            // and "my_page_1" gives nothing.
            const auto page = key.rfind(kPagePrefix, 0) == 0
                                  ? parseUnsigned(key.substr(kPagePrefix.size()))
                                  : std::nullopt;
            const toml::table* table = entries.as_table();
            if (!page || *page > 0xFF || !table) {
                failAt(where, entries.source(),
                       "a table per page: [" + std::string(addressKey.str()) + "." +
                           std::string(kPagePrefix) + "0], not " + inQuotes(key));
            }
            // 0x5c becomes 0xB8. The largest address let through, 0x77, becomes 0xEE, so the shift
            // stays within a byte.
            ConfigTable t{
                static_cast<std::uint8_t>(*address << 1), static_cast<std::uint8_t>(*page), {}};
            for (auto&& [name, value] : *table)
                t.entries.push_back(parseEntry(std::string(name.str()), value, where));
            // toml++ keeps keys sorted; the file's order is the order of the lines.
            std::stable_sort(t.entries.begin(), t.entries.end(),
                             [&](const ConfigEntry& a, const ConfigEntry& b) {
                                 // Entries of an inline table on one line compare equal here and
                                 // keep the order of their keys.
                                 return (*table)[a.command->name].node()->source().begin.line <
                                        (*table)[b.command->name].node()->source().begin.line;
                             });
            config.tables.push_back(std::move(t));
        }
    }
    // Numeric order by address, then page. toml++ sorts keys as text, which would put page_10
    // ahead of page_2.
    std::stable_sort(config.tables.begin(), config.tables.end(),
                     [](const ConfigTable& a, const ConfigTable& b) {
                         return a.address != b.address ? a.address < b.address : a.page < b.page;
                     });
    return config;
}

// Works in two passes: the first only records positions in the old text, the second changes values
// in place and collects additions. No line is inserted until all replacements are done, so the
// recorded positions hold throughout.
std::string configText(const std::vector<SavedTable>& tables, const std::string& existing) {
    // The existing lines, and where each table's entries are.
    std::vector<std::string> lines;
    std::istringstream in(existing);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::map<std::string, std::size_t> tableEnd;   // table name -> line after its last entry
    std::map<std::string, std::size_t> entryLine;  // "table/NAME" -> line
    std::string current;
    const auto trimmed = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        // The '\r' of a CRLF file goes too, so that names match; this works on a copy, not on the
        // stored line.
        s.erase(s.find_last_not_of(" \t\r") + 1);
        return s;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trimmed(lines[i]);
        if (t.size() > 2 && t.front() == '[' && t.find(']') != std::string::npos) {
            // Only the text up to the first ']' counts, so a comment after the header does not get
            // into the name.
            current = trimmed(t.substr(1, t.find(']') - 1));
            // A table without entries thus ends right below its header, and new entries go there.
            tableEnd[current] = i + 1;
        } else if (!current.empty() && !t.empty() && t.front() != '#') {
            const std::size_t eq = t.find('=');
            if (eq != std::string::npos) entryLine[current + "/" + trimmed(t.substr(0, eq))] = i;
            // Blank lines and comments do not move the end. With entries at positions 5 and 6 and
            // a blank at 7, the end is 7, so additions land before the blank line that separates
            // the next table.
            tableEnd[current] = i + 1;
        }
    }
    // New lines go after the ones they follow, counted from the end so that
    // earlier positions stay right.
    std::vector<std::pair<std::size_t, std::string>> inserts;
    std::string appended;
    for (const SavedTable& table : tables) {
        const std::string name = tableName(table.address, table.page);
        const bool known = tableEnd.count(name) != 0;
        std::string added;
        for (const SavedEntry& e : table.entries) {
            const std::string assignment = std::string(e.command->name) + " = " + e.value;
            const auto at = entryLine.find(name + "/" + std::string(e.command->name));
            if (at == entryLine.end()) {
                added += assignment + "\n";
                continue;
            }
            // The value changes; what follows it on the line (a comment) stays.
            std::string& line = lines[at->second];
            const std::size_t eq = line.find('=');
            std::size_t end = line.find('#', eq);
            const std::string comment = end == std::string::npos ? "" : line.substr(end);
            // Keeps the indentation and puts two spaces before the comment: VOUT_MAX = "52.000 V"
            // # limit, saved as 50, becomes VOUT_MAX = "50.000 V"  # limit.
            line = line.substr(0, line.find_first_not_of(" \t")) + assignment +
                   (comment.empty() ? "" : "  " + comment);
        }
        if (known) {
            // Replaced values need no insert, so a table whose entries were all in the file adds
            // nothing here.
            if (!added.empty()) inserts.emplace_back(tableEnd[name], added);
        } else {
            // A new table gets its header even when it has no entries.
            appended += "\n[" + name + "]\n" + added;
        }
    }
    std::sort(inserts.begin(), inserts.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, text] : inserts) {
        std::istringstream added(text);
        std::vector<std::string> newLines;
        for (std::string l; std::getline(added, l);) newLines.push_back(l);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLines.begin(),
                     newLines.end());
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    // Only a file with no text at all gets the heading; one blank line already counts as existing
    // content.
    if (existing.empty()) {
        out =
            "# Device configuration written by ravlon config save: one table per device\n"
            "# address (7-bit) and page; values in their unit, raw words in hex.\n" +
            appended;
    } else {
        out += appended;
    }
    return out;
}

}  // namespace Korvane::Ravlon::cli
