// The adapter behind a run of the tool: which one, opened once, and its trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::cli {

enum class AdapterChoice { Sim, Hid, Legacy, Auto };

// "sim", "hid", "legacy" or "auto" (any case); nullopt for anything else.
std::optional<AdapterChoice> adapterChoiceNamed(std::string_view name);
std::string_view adapterChoiceName(AdapterChoice choice);

// What --adapter (or RAVLON_ADAPTER) asks for: a kind alone ("hid", "auto",
// ...), one adapter of a kind by serial number ("hid:SERIAL",
// "legacy:SERIAL"), one by its device path, or a simulated adapter of that
// name ("sim:NAME"). nullopt for a text that is none of these.
struct AdapterRequest {
    AdapterChoice choice = AdapterChoice::Auto;
    std::string selection;  // "hid:SERIAL", "legacy:SERIAL" or a path; empty: the first
    std::string simName;    // sim:NAME
    friend bool operator==(const AdapterRequest&, const AdapterRequest&) = default;
};
std::optional<AdapterRequest> adapterRequestNamed(std::string_view text);
// The forms adapterRequestNamed reads, for messages.
inline constexpr const char* kAdapterForms =
    "expected hid, legacy, sim, auto, hid:SERIAL, legacy:SERIAL, sim:NAME or a device path";

struct SessionSettings {
    AdapterChoice adapter = AdapterChoice::Sim;
    std::string selection;  // see AdapterRequest
    std::string simName;
    std::string boardFile;  // empty: the default board (simulator only)
    std::int32_t pecOption = 0;
    bool trace = false;
};

class Host;

// The simulator's board: the default board or the parsed file, read through
// `host`; a UsageError naming the file and line otherwise.
SimulatedBoard loadBoard(const std::string& boardFile, Host& host);

// The USB layer `settings` ask for, unopened: the simulated adapter (also
// stored in *sim when given) or the real backends of the kinds asked for.
std::shared_ptr<UsbIo> adapterLayer(const SessionSettings& settings, Host& host,
                                    std::shared_ptr<SimulatedAdapter>* sim = nullptr);

// "A1 (hid), B2 (legacy)": the serial numbers of a list, for messages;
// "none" when no adapter is present.
std::string serialsPresent(const std::vector<AdapterInfo>& adapters);

class Session {
public:
    // Opens the adapter (a real one through host.hardware()); a BusError
    // names the adapter when none answers.
    Session(const SessionSettings& settings, Host& host);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Ravlon& server() { return *server_; }
    bool simulated() const { return sim_ != nullptr; }
    bool hid() const { return server_->getHID(); }
    // "simulated HID adapter", "HID adapter" or "legacy adapter", with the
    // serial number when the adapter has one ("HID adapter A1B2").
    std::string adapterDescription() const;
    // The serial number of the adapter in use; empty when it has none.
    std::string serialNumber() const;

    // With --trace on the simulator: writes the bus transcript gathered since
    // the last call and the number of frames exchanged to standard error.
    void flushTrace();

private:
    std::shared_ptr<SimulatedAdapter> sim_;
    std::unique_ptr<Ravlon> server_;
    bool trace_ = false;
    std::uint64_t framesTraced_ = 0;
};

}  // namespace Korvane::Ravlon::cli
