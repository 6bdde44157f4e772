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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::string boardFile;
    std::string udc;
    std::string ffsDir = "/run/ravlon-virtual-adapter/ffs";
    bool quiet = false;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "ravlon-virtual-adapter: %s\n", message.c_str());
    return 1;
}

void announce(const Options& options, const char* what) {
    if (options.quiet) return;
    std::printf("ravlon-virtual-adapter: %s adapter %04x:%04x ready (%s); stop with Ctrl-C\n",
                options.form.c_str(), options.vendor, options.product, what);
    std::fflush(stdout);
}

bool loadBoard(const std::string& file, SimulatedBoard& board, std::string& error) {
    if (file.empty()) {
        board = Korvane::Ravlon::defaultSimulatedBoard();
        return true;
    }
    std::ifstream in(file);
    if (!in) {
        error = file + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    Korvane::Ravlon::BoardParseError parseError;
    auto parsed = Korvane::Ravlon::parseSimulatedBoard(text.str(), &parseError);
    if (!parsed) {
        error = file + ":" + std::to_string(parseError.line) + ": " + parseError.message;
        return false;
    }
    board = std::move(*parsed);
    return true;
}

int runHid(const Options& options, va::AdapterBridge& bridge, const va::StopSignal& stop) {
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("/dev/uhid: ") + std::strerror(errno) +
                    " (load the uhid and hid-generic modules; root is needed)");
    int status = 0;
    {
        va::UhidAdapter device(fd, bridge,
                               {static_cast<std::uint16_t>(options.vendor),
                                static_cast<std::uint16_t>(options.product),
                                "Ravlon virtual HID adapter"});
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
    settings.vendor = static_cast<std::uint16_t>(options.vendor);
    settings.product = static_cast<std::uint16_t>(options.product);
    settings.udc = options.udc;
    settings.ffsDir = options.ffsDir;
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
    auto* vendor = app.add_option("--vid", options.vendor,
                                  "vendor id (default: RAVLON_HID_VID / RAVLON_LEGACY_VID)");
    auto* product = app.add_option("--pid", options.product,
                                   "product id (default: RAVLON_HID_PID / RAVLON_LEGACY_PID)");
    vendor->check(CLI::Range(0u, 0xFFFFu));
    product->check(CLI::Range(0u, 0xFFFFu));
    app.add_option("--board", options.boardFile, "board description file (default board if none)");
    app.add_option("--udc", options.udc, "legacy form: USB device controller (default: the first)");
    app.add_option("--ffs-dir", options.ffsDir, "legacy form: where functionfs is mounted");
    app.add_flag("-q,--quiet", options.quiet, "no ready line on standard output");
    CLI11_PARSE(app, argc, argv);

    const bool hid = options.form == "hid";
    if (vendor->count() == 0) options.vendor = hid ? ids.hidVendorId : ids.legacyVendorId;
    if (product->count() == 0) options.product = hid ? ids.hidProductId : ids.legacyProductId;

    SimulatedBoard board;
    std::string error;
    if (!loadBoard(options.boardFile, board, error)) return fail(error);
    auto engine = std::make_shared<SimulatedAdapter>(
        board, hid ? AdapterPresence::Hid : AdapterPresence::Legacy);
    va::AdapterBridge bridge(engine, hid ? va::Form::Hid : va::Form::Legacy);
    if (!bridge.open()) return fail(bridge.error());

    return hid ? runHid(options, bridge, stop) : runLegacy(options, bridge, stop);
}
