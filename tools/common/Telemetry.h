// Telemetry of a set of devices: which pages and READ_ commands each device
// answers, and reading them again and again.
//
// The first sweep finds out what every device answers. A refused read fails
// the whole frame it travels in, and the answer does not say which read it
// was, so a command nothing is known of is tried in a frame of its own. What
// a device's previous page answered is read in bundles (halved until the
// refused read is found when one fails), and so is everything read again
// after the clean-up of the probe's flags. With a DiscoveryCache the sweep
// takes what an earlier run learnt of a device that still names itself the
// same (MFR_MODEL, MFR_REVISION) and goes straight to a refresh.
// Later refreshes read exactly what answered, in bundle mode: the PAGE writes
// and all reads of a refresh share as few frames as the 31-pair frames allow,
// and each device starts a refresh on the page it was left on, so a two-page
// device needs one PAGE write per refresh. Without bundle mode (the legacy
// adapter, PEC on) every read is a transaction of its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "DiscoveryCache.h"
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
    // Keeps what a sweep of every page learns in `cache`, under the adapter
    // named `adapter`; with `lookUp` the sweep also takes it from there.
    // Not used with a page or page count given.
    void useCache(DiscoveryCache& cache, std::string adapter, bool lookUp) {
        cache_ = &cache;
        adapter_ = std::move(adapter);
        lookUp_ = lookUp;
    }
    // Refreshes several telemetries on `server` in one bundle, where they all
    // bundle: their PAGE writes and reads share frames. The samples of each,
    // in group order; a BusError when the bundle fails (which device failed
    // is then unknown).
    static std::vector<std::vector<Sample>> refreshTogether(Ravlon& server,
                                                            std::span<Telemetry* const> group);
    // The page the device at `address` is on as far as this telemetry knows
    // (none: unknown, or a device without PAGE). Whoever moves it between
    // refreshes puts it back there.
    std::optional<std::uint8_t> currentPage(std::uint8_t address) const;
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
        std::string model, revision;  // the identity read, for the cache
        bool identityRefused = false;
        bool queries = true;   // QUERY is worth asking (not refused yet)
        bool queried = false;  // QUERY answered on an earlier page
        bool unread = false;   // pages learnt by QUERY, not read yet
        // Status registers STATUS_WORD pointed at that the page refused.
        std::set<std::pair<std::optional<std::uint8_t>, std::uint8_t>> refusedDetails;
    };
    enum class QueryOutcome : std::uint8_t { Learnt, PageRefused, NoQuery };
    struct Read {
        BusProtocol kind;
        std::uint8_t command;
    };
    using Answers = std::map<std::uint8_t, std::uint32_t>;  // by command code
    // One device of one telemetry, in a bundled refresh.
    struct Member {
        Telemetry* owner;
        std::size_t index;
        Device& device() const { return owner->devices_[index]; }
    };
    static std::vector<std::vector<Sample>> refreshMembers(Ravlon& server,
                                                           const std::vector<Member>& members);
    // Reads of one page of a member's device in a bundle.
    struct Job {
        std::size_t member;
        const PagePlan* plan;
        bool voutMode;
        std::vector<std::size_t> readings;
    };
    // One transaction of a bundle of jobs: a job's PAGE write, its VOUT_MODE
    // read or the read of a reading (an index into kReadings).
    struct Step {
        static constexpr std::size_t kPage = static_cast<std::size_t>(-1);
        static constexpr std::size_t kVoutMode = static_cast<std::size_t>(-2);
        std::size_t job;
        std::size_t reading;
    };
    static std::vector<Step> packJobs(const std::vector<Member>& members,
                                      const std::vector<Job>& jobs);
    static std::optional<std::vector<std::uint32_t>> readJobs(Ravlon& server,
                                                              const std::vector<Member>& members,
                                                              const std::vector<Job>& jobs);
    static std::vector<std::size_t> pointedDetails(const Device& device, const Sample& sample);
    static void readPointedDetails(Ravlon& server, const std::vector<Member>& members,
                                   const std::vector<Job>& jobs, std::vector<Sample>& samples);
    static void readDetailsAlone(Ravlon& server, Device& device, std::optional<std::uint8_t> page,
                                 const std::vector<std::size_t>& readings, Sample& sample);

    bool caching() const { return cache_ != nullptr && !onlyPage_ && !pageCount_; }
    std::optional<std::string> discoverDevice(Device& device, std::vector<Sample>& samples);
    void discoverPage(Device& device, std::optional<std::uint8_t> page,
                      std::vector<Sample>& samples);
    QueryOutcome queryPage(Device& device, std::optional<std::uint8_t> page, bool select);
    bool fromCache(Device& device);
    void readIdentity(Device& device);
    void learn(const Device& device);
    void selectOriginalPages(const std::vector<std::size_t>& which);
    bool bundles() const;
    std::optional<std::vector<std::uint32_t>> readBundle(std::uint8_t address,
                                                         std::span<const Read> reads);
    void readHalving(std::uint8_t address, std::span<const Read> reads, Answers& answers);
    void readAlone(std::uint8_t address, std::span<const Read> reads, Answers& answers);
    std::vector<const PagePlan*> refreshOrder(const Device& device) const;
    std::vector<Sample> refreshDevices(const std::vector<std::size_t>& which);
    std::vector<Sample> refreshOneByOne(const std::vector<std::size_t>& which);
    std::vector<Sample> refreshBundled(const std::vector<std::size_t>& which);

    Ravlon& server_;
    std::optional<std::uint8_t> onlyPage_;
    std::optional<unsigned> pageCount_;
    bool bundled_ = true;
    DiscoveryCache* cache_ = nullptr;
    std::string adapter_;
    bool lookUp_ = false;
    bool sweeping_ = false;  // in discover(): refreshes end each device on its original PAGE
    std::vector<Device> devices_;
};

}  // namespace Korvane::Ravlon::cli
