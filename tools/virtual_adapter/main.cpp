// ravlon-virtual-adapter: presents the simulated adapter to Linux as a real
// device, so that any program built on the library reaches it through the
// real backends (hidapi/hidraw for the HID form, libusb for the legacy form).
//
//   HID form:    a /dev/uhid device
//   legacy form: a FunctionFS gadget on a USB device controller (dummy_hcd)
//
// It runs until SIGINT or SIGTERM and then removes its device.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "AdapterBridge.h"
#include "FfsAdapter.h"
#include "FfsGadget.h"
#include "StopSignal.h"
#include "UhidAdapter.h"
#include "ravlon/Simulator.h"
#include "ravlon/UsbBackends.h"

namespace va = Korvane::Ravlon::virtual_adapter;
using Korvane::Ravlon::AdapterPresence;
using Korvane::Ravlon::SimulatedAdapter;
using Korvane::Ravlon::SimulatedBoard;

namespace {

struct Options {
    std::string form = "hid";
    std::string vendorText;
    std::string productText;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string boardFile;
    std::string udc;
    std::string ffsDir = "/run/ravlon-virtual-adapter/ffs";
    bool quiet = false;
    unsigned frameDelayMs = 0;
    bool noAnswer = false;
    std::string serial;
};

// Ids are hexadecimal, "0x" optional, as in the backends' settings.
std::optional<std::uint16_t> parseId(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be used up and fit 16 bits: "0x1A2B" gives 6699, while "12g" stops
    // early, "12345" exceeds 0xFFFF and a bare "0x" is empty once the prefix is gone.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Returns the exit status 1, so callers can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "ravlon-virtual-adapter: %s\n", message.c_str());
    return 1;
}

void announce(const Options& options, const char* what) {
    if (options.quiet) return;
    std::printf("ravlon-virtual-adapter: %s adapter %04x:%04x ready (%s); stop with Ctrl-C\n",
                options.form.c_str(), options.vendor, options.product, what);
    // Output to a pipe is buffered, so without the flush a program waiting for the ready line
    // would not see it while the adapter runs.
    std::fflush(stdout);
}

// An empty file name selects the default board. On failure the board is left untouched and the
// error reads "file:line: message".
bool loadBoard(const std::string& file, SimulatedBoard& board, std::string& error) {
    if (file.empty()) {
        board = Korvane::Ravlon::defaultSimulatedBoard();
        return true;
    }
    Korvane::Ravlon::BoardParseError parseError;
    auto loaded = Korvane::Ravlon::loadSimulatedBoardFile(file, &parseError);
    if (!loaded) {
        error = file + ":" + std::to_string(parseError.line) + ": " + parseError.message;
        return false;
    }
    board = std::move(*loaded);
    return true;
}

int runHid(const Options& options, va::AdapterBridge& bridge, const va::StopSignal& stop) {
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("/dev/uhid: ") + std::strerror(errno) +
                    " (load the uhid and hid-generic modules; root is needed)");
    int status = 0;
    {
        va::UhidAdapter device(
            fd, bridge,
            {options.vendor, options.product, "Ravlon virtual HID adapter", options.serial});
        if (!device.create()) {
            status = fail(device.error());
        } else {
            announce(options, "uhid");
            if (!device.run(stop.fd())) status = fail(device.error());
        }
    }  // UHID_DESTROY before the descriptor closes
    close(fd);
    return status;
}

int runLegacy(const Options& options, va::AdapterBridge& bridge, const va::StopSignal& stop) {
    va::GadgetSettings settings;
    settings.vendor = options.vendor;
    settings.product = options.product;
    settings.udc = options.udc;
    settings.ffsDir = options.ffsDir;
    if (!options.serial.empty()) {
        settings.serial = options.serial;
        // Several gadgets at once each need their own names and mount.
        settings.gadgetName += "-" + options.serial;
        settings.instance += options.serial;
        settings.ffsDir += "-" + options.serial;
    }
    va::FfsGadget gadget(settings);
    if (!gadget.create()) return fail(gadget.error());
    va::FfsAdapter endpoints(gadget.ffsDir(), bridge);
    if (!endpoints.start()) return fail(endpoints.error());
    if (!gadget.bind()) return fail(gadget.error());
    announce(options, "functionfs gadget");
    const bool stopped = endpoints.run(stop.fd());
    gadget.unbind();  // the host sees the device leave before the files close
    endpoints.stop();
    gadget.teardown();
    return stopped ? 0 : fail(endpoints.error());
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks SIGINT/SIGTERM before any thread exists.
    va::StopSignal stop;
    if (!stop.ok()) return fail(std::string("signalfd: ") + std::strerror(errno));

    const auto ids = Korvane::Ravlon::usbBackendOptionsFromEnvironment();
    Options options;
    CLI::App app{"Presents the simulated Ravlon adapter as a real Linux device."};
    app.add_option("--form", options.form, "hid (a uhid device) or legacy (a USB gadget)")
        ->check(CLI::IsMember({"hid", "legacy"}));
    app.add_option("--vid", options.vendorText,
                   "vendor id, hexadecimal (default: RAVLON_HID_VID / RAVLON_LEGACY_VID)");
    app.add_option("--pid", options.productText,
                   "product id, hexadecimal (default: RAVLON_HID_PID / RAVLON_LEGACY_PID)");
    app.add_option("--board", options.boardFile, "board description file (default board if none)");
    app.add_option("--udc", options.udc, "legacy form: USB device controller (default: the first)");
    app.add_option("--ffs-dir", options.ffsDir, "legacy form: where functionfs is mounted");
    app.add_option("--serial", options.serial,
                   "the adapter's serial number (letters, digits, '-', '_'; HID: its unique id)")
        ->check([](const std::string& text) {
            const bool plain = !text.empty() && text.size() <= 32 &&
                               text.find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789-_") == std::string::npos;
            return plain ? std::string() : std::string("letters, digits, '-' and '_', at most 32");
        });
    app.add_flag("-q,--quiet", options.quiet, "no ready line on standard output");
    app.add_option("--frame-delay-ms", options.frameDelayMs,
                   "each frame waits this long before it runs (a transaction stays in flight)")
        ->check(CLI::Range(0u, 60000u));
    app.add_flag("--no-answer", options.noAnswer,
                 "the adapter takes every frame and never answers");
    CLI11_PARSE(app, argc, argv);

    const bool hid = options.form == "hid";
    options.vendor = hid ? ids.hidVendorId : ids.legacyVendorId;
    options.product = hid ? ids.hidProductId : ids.legacyProductId;
    for (auto [text, id] : {std::pair{&options.vendorText, &options.vendor},
                            std::pair{&options.productText, &options.product}}) {
        if (text->empty()) continue;
        const auto parsed = parseId(*text);
        if (!parsed) return fail("not a 16-bit hexadecimal id: " + *text);
        *id = *parsed;
    }

    SimulatedBoard board;
    std::string error;
    if (!loadBoard(options.boardFile, board, error)) return fail(error);
    auto engine = std::make_shared<SimulatedAdapter>(
        board, hid ? AdapterPresence::Hid : AdapterPresence::Legacy);
    engine->setFrameDelay(std::chrono::milliseconds(options.frameDelayMs));
    if (options.noAnswer) engine->dropNextAnswers(std::numeric_limits<unsigned>::max());
    va::AdapterBridge bridge(engine, hid ? va::Form::Hid : va::Form::Legacy);
    if (!bridge.open()) return fail(bridge.error());

    return hid ? runHid(options, bridge, stop) : runLegacy(options, bridge, stop);
}
