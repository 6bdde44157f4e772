/*
 * Keeps discovered devices and bus scans in a line-based text file between runs. The constructor
 * parses the file into two maps, find and scan answer from memory, and store, forget and storeScan
 * alter the maps and mark them changed, so nothing reaches the disk until save is called. format
 * and parse are a pair and must change together, along with the header line, which turns away
 * files of another layout. Parsing is all or nothing: one malformed line yields an empty cache,
 * which costs only a new discovery.
 */
#include "DiscoveryCache.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace Korvane::Ravlon::cli {

namespace {

// The first line of the file: a file of another layout is ignored.
constexpr std::string_view kHeader = "ravlon telemetry discovery 2";

// Hex keeps spaces and control bytes in a text from splitting its field: "A 1" becomes "412031".
// An empty text is written as "-", since words would otherwise lose the field and the line's word
// count would be wrong.
std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = bytes.empty() ? "-" : "";
    // Taken as unsigned, so a byte above 0x7F cannot give a negative index.
    for (const unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0xF];
    }
    return text;
}

// Undoes hexOf. An empty string comes back for "-", while nullopt means malformed, so callers must
// test the optional and not the text.
std::optional<std::string> bytesOf(const std::string& hex) {
    if (hex == "-") return std::string();
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(hex.substr(i, 2), &used, 16);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // stoul stops quietly at the first bad character: "4g" uses one character and is refused
        // here.
        if (used != 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// A whole number in [low, high], decimal or 0x-hex; none otherwise.
std::optional<long> numberOf(const std::string& text, long low, long high) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Requiring the whole text to be used refuses "12x", which stol alone would read as 12.
    if (used != text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// "page P|- VOUT_MODE 0|1 m,b,R|- CMD,CMD,...|-"
std::optional<LearntPage> pageOf(const std::vector<std::string>& w) {
    if (w.size() != 5 || w[0] != "page") return std::nullopt;
    LearntPage page;
    if (w[1] != "-") {
        const auto p = numberOf(w[1], 0, 0xFF);
        if (!p) return std::nullopt;
        page.page = static_cast<std::uint8_t>(*p);
    }
    if (w[2] != "0" && w[2] != "1") return std::nullopt;
    page.voutMode = w[2] == "1";
    if (w[3] != "-") {
        std::istringstream in(w[3]);
        std::string m, b, r;
        // The last getline has no comma delimiter, so a surplus fourth number stays in r and
        // numberOf refuses it.
        if (!std::getline(in, m, ',') || !std::getline(in, b, ',') || !std::getline(in, r))
            return std::nullopt;
        // The bounds are those of int16_t and int8_t, so the casts below cannot change a value.
        const auto mv = numberOf(m, -32768, 32767), bv = numberOf(b, -32768, 32767),
                   rv = numberOf(r, -128, 127);
        if (!mv || !bv || !rv) return std::nullopt;
        page.coefficients =
            pmbus::Coefficients{static_cast<std::int16_t>(*mv), static_cast<std::int16_t>(*bv),
                                static_cast<std::int8_t>(*rv)};
    }
    if (w[4] != "-") {
        std::istringstream in(w[4]);
        for (std::string c; std::getline(in, c, ',');) {
            const auto code = numberOf(c, 0, 0xFF);
            if (!code) return std::nullopt;
            page.commands.push_back(static_cast<std::uint8_t>(*code));
        }
    }
    return page;
}

// "scan ADAPTER TIME ADDR,ADDR,...|-"
std::optional<std::pair<std::string, LearntScan>> scanOf(const std::vector<std::string>& w) {
    if (w.size() != 4 || w[0] != "scan") return std::nullopt;
    const auto adapter = bytesOf(w[1]);
    std::size_t used = 0;
    long long time = 0;
    try {
        time = std::stoll(w[2], &used, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!adapter || used != w[2].size()) return std::nullopt;
    LearntScan scan{time, {}};
    if (w[3] != "-") {
        std::istringstream in(w[3]);
        for (std::string a; std::getline(in, a, ',');) {
            const auto address = numberOf(a, 0, 0xFE);
            // Addresses are 8-bit address bytes whose low bit is the read/write bit, so an odd one
            // such as 0xA1 marks the line as damaged.
            if (!address || (*address & 1) != 0) return std::nullopt;
            scan.addresses.push_back(static_cast<std::uint8_t>(*address));
        }
    }
    return std::pair{*adapter, scan};
}

}  // namespace

std::optional<std::filesystem::path> DiscoveryCache::defaultFile() {
    // Treats a variable set to nothing like an unset one; otherwise the path would become relative
    // to the working directory.
    const auto set = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
#ifdef _WIN32
    if (const char* local = set("LOCALAPPDATA"))
        return std::filesystem::path(local) / "ravlon" / "telemetry";
#endif
    if (const char* xdg = set("XDG_CACHE_HOME"))
        return std::filesystem::path(xdg) / "ravlon" / "telemetry";
    if (const char* home = set("HOME"))
        return std::filesystem::path(home) / ".cache" / "ravlon" / "telemetry";
    return std::nullopt;
}

DiscoveryCache::DiscoveryCache(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    // A missing file is the normal first run: both maps stay empty and changed_ stays false.
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    entries_ = parse(text.str(), &scans_);
}

const LearntDevice* DiscoveryCache::find(const DevicePlace& place) const {
    const auto found = entries_.find(place);
    return found == entries_.end() ? nullptr : &found->second;
}

void DiscoveryCache::store(const DevicePlace& place, LearntDevice device) {
    const auto found = entries_.find(place);
    // An equal entry leaves changed_ alone, so a repeat run that learnt nothing new does not
    // rewrite the file.
    if (found != entries_.end() && found->second == device) return;
    entries_[place] = std::move(device);
    changed_ = true;
}

// The |= keeps an earlier change marked when there was nothing to erase.
void DiscoveryCache::forget(const DevicePlace& place) { changed_ |= entries_.erase(place) > 0; }

std::optional<std::vector<std::uint8_t>> DiscoveryCache::scan(const std::string& adapter,
                                                              std::int64_t now) const {
    const auto found = scans_.find(adapter);
    if (found == scans_.end()) return std::nullopt;
    // A scan from the future (the clock was set back) is as old as any.
    const std::int64_t age = now - found->second.time;
    // With the limit at 3600, a scan 3599 seconds old is still used and one of 3600 is not.
    if (age < 0 || age >= kScanSeconds) return std::nullopt;
    return found->second.addresses;
}

void DiscoveryCache::storeScan(const std::string& adapter, LearntScan scan) {
    scans_[adapter] = std::move(scan);
    // Marked without comparing, unlike store: even the same addresses come with a new time worth
    // keeping.
    changed_ = true;
}

bool DiscoveryCache::save() const {
    if (!changed_) return true;
    std::error_code error;
    // The error is not looked at here: if the directory is missing, opening the file below fails
    // and the flush check catches it.
    std::filesystem::create_directories(file_.parent_path(), error);
    std::filesystem::path fresh = file_;
    // Appends to the file name and adds no path component, so the new file sits in the same
    // directory, where a rename can replace the old one.
    fresh += ".new";
    {
        // The inner scope closes the stream before the rename, which Windows can refuse for an
        // open file.
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << format(entries_, scans_);
        // The flush pushes buffered text out, so a failed open or a full disk shows here, before
        // the old file is replaced.
        if (!out.flush()) return false;
    }
    std::filesystem::rename(fresh, file_, error);
    if (error) std::filesystem::remove(fresh, error);
    return !error;
}

std::string DiscoveryCache::format(const Entries& entries, const Scans& scans) {
    std::ostringstream out;
    out << kHeader << '\n';
    // Scans come first and each device's pages directly after its device line, because parse gives
    // a page to the latest device read.
    for (const auto& [adapter, scan] : scans) {
        out << "scan " << hexOf(adapter) << ' ' << scan.time << ' ';
        if (scan.addresses.empty()) out << '-';
        for (std::size_t i = 0; i < scan.addresses.size(); ++i)
            out << (i ? "," : "") << static_cast<unsigned>(scan.addresses[i]);
        out << '\n';
    }
    for (const auto& [place, device] : entries) {
        out << "device " << hexOf(place.first) << ' ' << static_cast<unsigned>(place.second) << ' '
            << hexOf(device.model) << ' ' << hexOf(device.revision) << '\n';
        for (const LearntPage& p : device.pages) {
            // Page 0 with VOUT_MODE, no coefficients and commands 0x8B and 0x8C gives "page 0 1 -
            // 139,140". The casts to unsigned and int matter: 8-bit types would be printed as
            // characters.
            out << "page " << (p.page ? std::to_string(*p.page) : "-") << ' '
                << (p.voutMode ? 1 : 0) << ' ';
            if (p.coefficients) {
                out << p.coefficients->m << ',' << p.coefficients->b << ','
                    << int{p.coefficients->R};
            } else {
                out << '-';
            }
            out << ' ';
            if (p.commands.empty()) out << '-';
            for (std::size_t i = 0; i < p.commands.size(); ++i) {
                out << (i ? "," : "") << static_cast<unsigned>(p.commands[i]);
            }
            out << '\n';
        }
    }
    return out.str();
}

DiscoveryCache::Entries DiscoveryCache::parse(const std::string& text, Scans* scans) {
    Entries entries;
    Scans found;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return {};
    // Points at the pages of the latest device line. Adding further entries does not move it, as a
    // std::map leaves its elements in place.
    std::vector<LearntPage>* current = nullptr;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 5 && w[0] == "device") {
            const auto adapter = bytesOf(w[1]), model = bytesOf(w[3]), revision = bytesOf(w[4]);
            const auto address = numberOf(w[2], 0, 0xFF);
            // An empty model is refused too, since the model is what tells a swapped device from
            // the one learnt.
            if (!adapter || !model || !revision || !address || model->empty()) return {};
            LearntDevice& device = entries[{*adapter, static_cast<std::uint8_t>(*address)}];
            // Assigned whole, so a second line for the same place replaces the first and drops its
            // pages.
            device = LearntDevice{*model, *revision, {}};
            current = &device.pages;
            continue;
        }
        if (const auto scan = scanOf(w)) {
            found[scan->first] = scan->second;
            continue;
        }
        const auto page = pageOf(w);
        // Whatever is neither a device nor a scan line must be a page, so a blank or unknown line,
        // or a page before the first device, discards everything.
        if (!page || current == nullptr) return {};
        current->push_back(*page);
    }
    // A device listed without a page says nothing.
    for (const auto& [place, device] : entries) {
        if (device.pages.empty()) return {};
    }
    // Handed over only once the whole text has passed, so a damaged file leaves the caller's scans
    // untouched.
    if (scans != nullptr) *scans = std::move(found);
    return entries;
}

}  // namespace Korvane::Ravlon::cli
