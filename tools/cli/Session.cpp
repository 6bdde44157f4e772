#include "Session.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "Errors.h"
#include "FrameTrace.h"
#include "Host.h"
#include "Numbers.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::cli {

namespace {

struct ChoiceName {
    AdapterChoice choice;
    std::string_view name;
};

constexpr ChoiceName kChoiceNames[] = {
    {AdapterChoice::Sim, "sim"},
    {AdapterChoice::Hid, "hid"},
    {AdapterChoice::Legacy, "legacy"},
    {AdapterChoice::Auto, "auto"},
};

// Which real adapters are looked for, and whether OpenPort may use the
// legacy one: `hid` never falls back to the legacy adapter.
struct RealAdapter {
    AdapterChoice choice;
    bool hid;
    bool legacy;
    // Start of the error message; the constructor adds the IDs from idsOf in parentheses.
    std::string_view missing;
};

constexpr RealAdapter kRealAdapters[] = {
    {AdapterChoice::Hid, true, false, "no HID adapter found"},
    {AdapterChoice::Legacy, false, true, "no legacy adapter found"},
    {AdapterChoice::Auto, true, true,
     "no adapter found: connect one, or use --adapter sim for the simulated board"},
};

// The constructor handles Sim before it calls this, so the last return only covers a choice
// without a row.
const RealAdapter& realAdapter(AdapterChoice choice) {
    for (const RealAdapter& r : kRealAdapters) {
        if (r.choice == choice) return r;
    }
    return kRealAdapters[0];
}

// Where the real adapters are looked for, as the message of a failed open says.
std::string idsOf(const UsbBackendOptions& o, const RealAdapter& r) {
    std::string ids;
    if (r.hid) ids += "HID " + hex(o.hidVendorId, 4) + ":" + hex(o.hidProductId, 4);
    if (r.hid && r.legacy) ids += ", ";
    if (r.legacy) ids += "legacy " + hex(o.legacyVendorId, 4) + ":" + hex(o.legacyProductId, 4);
    return ids;
}

}  // namespace

std::optional<AdapterRequest> adapterRequestNamed(std::string_view text) {
    if (auto choice = adapterChoiceNamed(text)) return AdapterRequest{*choice, {}, {}};
    if (text.starts_with("sim:")) {
        if (text.size() == 4) return std::nullopt;
        return AdapterRequest{AdapterChoice::Sim, {}, std::string(text.substr(4))};
    }
    const std::optional<AdapterSelector> selector = AdapterSelector::parse(text);
    if (!selector || selector->by() == AdapterSelector::By::First) return std::nullopt;
    // Any other word would be read as a path: only one that looks like one is.
    if (selector->by() == AdapterSelector::By::Path &&
        text.find_first_of("/:") == std::string_view::npos) {
        return std::nullopt;
    }
    // A serial number names an adapter of its kind; a path, one of either.
    AdapterChoice choice = AdapterChoice::Auto;
    if (selector->kind()) {
        choice = *selector->kind() == AdapterKind::Hid ? AdapterChoice::Hid : AdapterChoice::Legacy;
    }
    return AdapterRequest{choice, std::string(text), {}};
}

std::string serialsPresent(const std::vector<AdapterInfo>& adapters) {
    std::string text;
    for (const AdapterInfo& a : adapters) {
        if (!text.empty()) text += ", ";
        text += (a.serialNumber.empty() ? std::string("(no serial number)") : a.serialNumber) +
                " (" + adapterKindName(a.kind) + ")";
    }
    return text.empty() ? "none" : text;
}

std::optional<AdapterChoice> adapterChoiceNamed(std::string_view name) {
    // Lowercased because the table's names are lower case: "HID" and "Hid" both match "hid".
    std::string wanted(name);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ChoiceName& c : kChoiceNames) {
        if (c.name == wanted) return c.choice;
    }
    return std::nullopt;
}

std::string_view adapterChoiceName(AdapterChoice choice) {
    for (const ChoiceName& c : kChoiceNames) {
        if (c.choice == choice) return c.name;
    }
    return "sim";
}

SimulatedBoard loadBoard(const std::string& boardFile, Host& host) {
    if (boardFile.empty()) return defaultSimulatedBoard();
    const std::unique_ptr<std::istream> in = host.openFile(boardFile);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    if (!in || in->bad())
        throw UsageError("board file " + boardFile + ": cannot read " + boardFile);
    BoardParseError error;
    auto board = parseSimulatedBoard(text, &error);
    if (!board) {
        const std::string where =
            error.line > 0 ? boardFile + ":" + std::to_string(error.line) : boardFile;
        throw UsageError("board file " + where + ": " + error.message);
    }
    return std::move(*board);
}

std::shared_ptr<UsbIo> adapterLayer(const SessionSettings& settings, Host& host,
                                    std::shared_ptr<SimulatedAdapter>* sim) {
    if (settings.adapter == AdapterChoice::Sim) {
        // A board's user store goes through the host, as every file of the tool does.
        auto simulated = std::make_shared<SimulatedAdapter>();
        simulated->setNvmStorage({[&host](const std::string& path) -> std::optional<std::string> {
                                      const auto in = host.openFile(path);
                                      if (!in) return std::nullopt;
                                      return std::string(std::istreambuf_iterator<char>(*in), {});
                                  },
                                  [&host](const std::string& path, const std::string& text) {
                                      return host.writeFile(path, text);
                                  }});
        simulated->loadBoard(loadBoard(settings.boardFile, host));
        if (!settings.simName.empty()) simulated->setIdentity(settings.simName, settings.simName);
        if (sim != nullptr) *sim = simulated;
        return simulated;
    }
    const RealAdapter& real = realAdapter(settings.adapter);
    UsbBackendOptions options = usbBackendOptionsFromEnvironment();
    options.enableHid = real.hid;
    options.enableLegacy = real.legacy;
    return host.hardware(options);
}

Session::Session(const SessionSettings& settings, Host& host) : trace_(settings.trace) {
    const std::shared_ptr<UsbIo> usb = adapterLayer(settings, host, &sim_);
    std::string missing = "the simulated adapter did not open";
    if (sim_) {
        sim_->enableTranscript(trace_);
        server_ = std::make_unique<Ravlon>(usb);
    } else {
        const RealAdapter& real = realAdapter(settings.adapter);
        const UsbBackendOptions options = usbBackendOptionsFromEnvironment();
        std::shared_ptr<UsbIo> traced = usb;
        if (trace_) traced = std::make_shared<FrameTraceUsbIo>(usb, std::cerr);
        server_ = std::make_unique<Ravlon>(std::move(traced));
        server_->oldDongle = real.legacy;
        // A named kind says where it was looked for; auto says what to do.
        missing = std::string(real.missing);
        if (settings.adapter != AdapterChoice::Auto) missing += " (" + idsOf(options, real) + ")";
    }
    if (!settings.selection.empty()) {
        // The request was checked when it was read; the selector reads the same text.
        server_->selectAdapter(
            AdapterSelector::parse(settings.selection).value_or(AdapterSelector{}));
        missing = "no adapter matches " + settings.selection +
                  "; serial numbers present: " + serialsPresent(listAdapters(*usb));
    }
    server_->setPecOption(settings.pecOption);
    if (server_->OpenPort() != Successful) throw BusError(missing);
}

Session::~Session() { server_->Dispose(); }

std::string Session::adapterDescription() const {
    const std::string kind = hid() ? "HID adapter" : "legacy adapter";
    const std::string serial = serialNumber();
    const std::string described = serial.empty() ? kind : kind + " " + serial;
    return simulated() ? "simulated " + described : described;
}

std::string Session::serialNumber() const {
    const std::optional<AdapterInfo> opened = server_->openedAdapter();
    return opened ? opened->serialNumber : std::string();
}

void Session::flushTrace() {
    if (!trace_ || !sim_) return;
    const std::uint64_t frames = sim_->framesExecuted();
    // The simulator's count is a running total: if it was 10 at the last call and is 13 now, 3
    // frames are reported.
    const std::uint64_t count = frames - framesTraced_;
    framesTraced_ = frames;
    std::cerr << sim_->transcript();
    // Without this the next call would print the same transcript again.
    sim_->clearTranscript();
    if (count > 0) std::cerr << "-- " << count << (count == 1 ? " frame\n" : " frames\n");
    std::cerr.flush();
}

}  // namespace Korvane::Ravlon::cli
