// What telemetry learnt of each device, kept between runs of the tool: which
// pages a device has and which READ_ and status commands each page answers.
// A repeat run reads at once what answered before, instead of trying every
// command again. There is one entry per adapter and address, holding the
// device's MFR_MODEL and MFR_REVISION: a device swapped at an address, or one
// whose identity changed, is found afresh and takes the entry over.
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

class DiscoveryCache {
public:
    // $XDG_CACHE_HOME/ravlon/telemetry, else $HOME/.cache/ravlon/telemetry
    // (%LOCALAPPDATA%\ravlon\telemetry on Windows); none when neither is set.
    static std::optional<std::filesystem::path> defaultFile();

    // Reads the file; a missing, unreadable or damaged file is an empty cache.
    explicit DiscoveryCache(std::filesystem::path file);

    const LearntDevice* find(const DevicePlace& place) const;
    void store(const DevicePlace& place, LearntDevice device);
    void forget(const DevicePlace& place);
    // Writes the file (a new file renamed over the old one, so a reader never
    // sees half of it) when something was stored; false when that failed.
    bool save() const;

    // The file's text, and the entries of a text (none when it is damaged).
    using Entries = std::map<DevicePlace, LearntDevice>;
    static std::string format(const Entries& entries);
    static Entries parse(const std::string& text);

private:
    std::filesystem::path file_;
    Entries entries_;
    bool changed_ = false;
};

}  // namespace Korvane::Ravlon::cli
