// Telemetry of a set of devices: which pages and READ_ commands each device
// answers, and reading them again and again.
//
// The first sweep finds out what every device answers, one transaction at a
// time: a read that a device NACKs costs only itself. Later refreshes read
// exactly what answered, in bundle mode: the PAGE writes and all reads of a
// refresh share as few frames as the 31-pair frames allow, and each device
// starts a refresh on the page it was left on, so a two-page device needs one
// PAGE write per refresh. Without bundle mode (the legacy adapter) a refresh
// reads one transaction at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PageSelection.h"
#include "TelemetryReadings.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

// One table row: a device's page and what it read.
struct Sample {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> page;  // none for a device without PAGE
    std::optional<std::uint8_t> voutMode;
    std::optional<pmbus::Coefficients> coefficients;  // READ_VOUT's, in direct mode
    std::array<std::optional<std::uint16_t>, kReadings.size()> raw{};
};

class Telemetry {
public:
    // `page`: only that page of every device; otherwise every page a device
    // accepts, counting from 0.
    // `pageCount`: pages 0..N-1 of every device, found without a PAGE write the
    // device refuses; otherwise pages are tried until one is refused, and the
    // STATUS_CML flag that sets is cleared where the status was clear before.
    Telemetry(Ravlon& server, std::vector<std::uint8_t> addresses, std::optional<std::uint8_t> page,
              std::optional<unsigned> pageCount = std::nullopt);
    ~Telemetry();

    // The first sweep. A device that answers nothing, or refuses the page
    // asked for, is left out and named in `errors`.
    std::vector<Sample> discover(std::vector<std::string>& errors);
    // Reads everything the first sweep found again; a BusError when a frame
    // fails.
    std::vector<Sample> refresh();
    // Whether refreshes use bundle mode where the adapter has it (the default).
    void setBundled(bool bundled) { bundled_ = bundled; }
    // Puts every device's PAGE back as it was found; false when one refuses.
    bool restorePages(std::vector<std::string>& errors);

private:
    struct PagePlan {
        std::optional<std::uint8_t> page;
        bool voutMode = false;
        std::optional<pmbus::Coefficients> coefficients;
        std::vector<std::size_t> readings;  // indices into kReadings
    };
    struct Device {
        std::uint8_t address = 0;
        std::unique_ptr<PageSelection> selection;
        std::vector<PagePlan> pages;
    };

    std::optional<std::string> discoverDevice(Device& device, std::vector<Sample>& samples);
    void discoverPage(Device& device, std::optional<std::uint8_t> page,
                      std::vector<Sample>& samples);
    std::vector<const PagePlan*> refreshOrder(const Device& device) const;
    std::vector<Sample> refreshOneByOne();
    std::vector<Sample> refreshBundled();

    Ravlon& server_;
    std::optional<std::uint8_t> onlyPage_;
    std::optional<unsigned> pageCount_;
    bool bundled_ = true;
    std::vector<Device> devices_;
};

}  // namespace Korvane::Ravlon::cli
