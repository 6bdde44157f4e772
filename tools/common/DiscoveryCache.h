// What telemetry learnt of each device, kept between runs of the tool: which
// pages a device has and which READ_ and status commands each page answers.
// A repeat run reads at once what answered before, instead of trying every
// command again. There is one entry per adapter and address, holding the
// device's MFR_MODEL and MFR_REVISION: a device swapped at an address, or one
// whose identity changed, is found afresh and takes the entry over. Beside
// them, per adapter, the addresses the last scan of the bus found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

// The adapter's serial (or its kind where it has none) and the address.
using DevicePlace = std::pair<std::string, std::uint8_t>;

struct LearntPage {
    std::optional<std::uint8_t> page;                 // none for a device without PAGE
    bool voutMode = false;                            // VOUT_MODE answers
    std::optional<pmbus::Coefficients> coefficients;  // READ_VOUT's, in direct mode
    std::vector<std::uint8_t> commands;               // the commands that answer, in reading order

    friend bool operator==(const LearntPage& a, const LearntPage& b) {
        const auto same = [](const auto& x, const auto& y) {
            return x.has_value() == y.has_value() &&
                   (!x || (x->m == y->m && x->b == y->b && x->R == y->R));
        };
        return a.page == b.page && a.voutMode == b.voutMode &&
               same(a.coefficients, b.coefficients) && a.commands == b.commands;
    }
};

struct LearntDevice {
    std::string model;     // MFR_MODEL's bytes
    std::string revision;  // MFR_REVISION's bytes; empty when the device has none
    std::vector<LearntPage> pages;

    friend bool operator==(const LearntDevice&, const LearntDevice&) = default;
};

// The addresses a scan of the bus found behind one adapter, and when.
struct LearntScan {
    std::int64_t time = 0;  // seconds since the epoch
    std::vector<std::uint8_t> addresses;

    friend bool operator==(const LearntScan&, const LearntScan&) = default;
};

class DiscoveryCache {
public:
    // How long a scan of the bus is taken as it was: a device added since is
    // found once the scan is older, or at once with --rediscover.
    static constexpr std::int64_t kScanSeconds = 3600;

    // $XDG_CACHE_HOME/ravlon/telemetry, else $HOME/.cache/ravlon/telemetry
    // (%LOCALAPPDATA%\ravlon\telemetry on Windows); none when neither is set.
    static std::optional<std::filesystem::path> defaultFile();

    // Reads the file; a missing, unreadable or damaged file is an empty cache.
    explicit DiscoveryCache(std::filesystem::path file);

    const LearntDevice* find(const DevicePlace& place) const;
    void store(const DevicePlace& place, LearntDevice device);
    void forget(const DevicePlace& place);
    // The addresses the last scan behind `adapter` found, while it is younger
    // than kScanSeconds at `now` (seconds since the epoch); none otherwise.
    std::optional<std::vector<std::uint8_t>> scan(const std::string& adapter,
                                                  std::int64_t now) const;
    void storeScan(const std::string& adapter, LearntScan scan);
    // Writes the file (a new file renamed over the old one, so a reader never
    // sees half of it) when something was stored; false when that failed.
    bool save() const;

    // The file's text, and the entries of a text (none when it is damaged).
    using Entries = std::map<DevicePlace, LearntDevice>;
    using Scans = std::map<std::string, LearntScan>;  // by adapter
    static std::string format(const Entries& entries, const Scans& scans = {});
    static Entries parse(const std::string& text, Scans* scans = nullptr);

private:
    std::filesystem::path file_;
    Entries entries_;
    Scans scans_;
    bool changed_ = false;
};

}  // namespace Korvane::Ravlon::cli
