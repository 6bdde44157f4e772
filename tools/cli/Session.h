// The adapter behind a run of the tool: which one, opened once, and its trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::cli {

enum class AdapterChoice { Sim, Hid, Legacy, Auto };

// "sim", "hid", "legacy" or "auto" (any case); nullopt for anything else.
std::optional<AdapterChoice> adapterChoiceNamed(std::string_view name);
std::string_view adapterChoiceName(AdapterChoice choice);

struct SessionSettings {
    AdapterChoice adapter = AdapterChoice::Sim;
    std::string boardFile;       // empty: the default board (simulator only)
    std::int32_t pecOption = 0;
    bool trace = false;
};

class Host;

// The simulator's board: the default board or the parsed file, read through
// `host`; a UsageError naming the file and line otherwise.
SimulatedBoard loadBoard(const std::string& boardFile, Host& host);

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
    // "simulated HID adapter", "HID adapter" or "legacy adapter".
    std::string adapterDescription() const;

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
