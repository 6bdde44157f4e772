// The server on a simulated board that a test steers: it serves on a free
// loopback port, prints "port N" (and "token T" with --allow-writes), then
// takes one command per line on standard input and answers "ok" or "error":
//
//   word ADDR PAGE CMD VALUE       set a register of the simulated device
//   linear16 ADDR PAGE CMD VOLTS   set a LINEAR16 register (VOUT_MODE's exponent)
//   linear11 ADDR PAGE CMD VALUE   set a LINEAR11 register
//   answer ADDR on|off             the device answers, or NACKs its address
//   plug on|off                    the adapter is plugged in, or unplugged
//   value ADDR PAGE CMD            answers "ok VALUE": a register of the simulated device
//
// ADDR is the simulated device's 8-bit address byte, as the simulator takes
// it; the addresses on the harness's command line (the devices to serve) are
// the tool's (7-bit). End of input stops the server.
#include <iostream>
#include <sstream>
#include <string>

#include "Errors.h"
#include "Service.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;

namespace {

unsigned number(const std::string& text) {
    return static_cast<unsigned>(std::stoul(text, nullptr, 0));
}

// What a command answers: "ok", "ok VALUE" or "error".
std::string command(SimulatedAdapter& sim, const std::string& line) {
    std::istringstream in(line);
    std::string verb, a, b, c, d;
    in >> verb >> a >> b >> c >> d;
    const auto done = [](bool ok) { return std::string(ok ? "ok" : "error"); };
    if (verb == "plug") {
        sim.setUnplugged(a == "off");
        return "ok";
    }
    auto device = a.empty() ? nullptr : sim.pmbusDevice(static_cast<std::uint8_t>(number(a)));
    if (!device) return "error";
    if (verb == "answer") {
        device->setAnswering(b == "on");
        return "ok";
    }
    const unsigned page = number(b);
    const auto cmd = static_cast<std::uint8_t>(number(c));
    if (verb == "value") {
        const auto v = device->value(cmd, page);
        return v ? "ok " + std::to_string(*v) : "error";
    }
    if (verb == "word")
        return done(device->setValue(cmd, static_cast<std::uint16_t>(number(d)), page));
    if (verb == "linear16") return done(device->setLinear16(cmd, std::stod(d), page));
    if (verb == "linear11")
        return done(device->setLinear11(cmd, std::stod(d), static_cast<int>(page)));
    return "error";
}

}  // namespace

int main(int argc, char** argv) {
    serve::ServeOptions options;
    options.listen = "127.0.0.1:0";
    options.interval = "200ms";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--allow-writes")
            options.allowWrites = true;
        else if (arg == "--interval" && i + 1 < argc)
            options.interval = argv[++i];
        else if (arg == "--window" && i + 1 < argc)
            options.window = argv[++i];
        else
            options.addresses.push_back(arg);
    }
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    Ravlon server(sim);
    const serve::AdapterOpener opener = [&server] {
        serve::OpenedAdapter opened;
        if (server.OpenPort() == Successful) {
            opened.server = &server;
            opened.description = "simulated HID adapter";
        } else {
            opened.error = "the simulated adapter did not open";
        }
        return opened;
    };
    serve::ServePlan plan;
    try {
        plan = serve::planServe(options);
    } catch (const cli::UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    serve::Service service(plan, opener, "sim");
    std::string error;
    if (!service.start(error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "port " << service.port() << '\n';
    if (!service.token().empty()) std::cout << "token " << service.token() << '\n';
    std::cout << std::flush;
    for (std::string line; std::getline(std::cin, line);) {
        std::cout << command(*sim, line) << std::endl;
    }
    service.stop();
    return 0;
}
