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
//
// With --adapter NAME (repeated) it serves several simulated adapters, each
// with the default board and the name and serial number NAME, each on its
// own poller; every command then begins with the adapter's name
// ("right plug off").
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// A simulated adapter and the server object on it.
struct Simulated {
    explicit Simulated(const std::string& name)
        : sim(std::make_shared<SimulatedAdapter>(defaultSimulatedBoard())), server(sim) {
        if (name != "sim") sim->setIdentity(name, name);
    }
    serve::AdapterOpener opener() {
        return [this] {
            serve::OpenedAdapter opened;
            if (server.OpenPort() == Successful) {
                opened.server = &server;
                opened.description = "simulated HID adapter";
            } else {
                opened.error = "the simulated adapter did not open";
            }
            return opened;
        };
    }
    std::shared_ptr<SimulatedAdapter> sim;
    Ravlon server;
};

}  // namespace

int main(int argc, char** argv) {
    serve::ServeOptions options;
    options.listen = "127.0.0.1:0";
    options.interval = "200ms";
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--allow-writes")
            options.allowWrites = true;
        else if (arg == "--interval" && i + 1 < argc)
            options.interval = argv[++i];
        else if (arg == "--window" && i + 1 < argc)
            options.window = argv[++i];
        else if (arg == "--adapter" && i + 1 < argc)
            names.push_back(argv[++i]);
        else
            options.addresses.push_back(arg);
    }
    const bool several = !names.empty();
    if (!several) names.push_back("sim");
    std::map<std::string, std::unique_ptr<Simulated>> simulated;
    std::vector<serve::AdapterToServe> adapters;
    for (const std::string& name : names) {
        auto& s = simulated[name];
        s = std::make_unique<Simulated>(name);
        adapters.push_back({s->opener(), name});
    }
    serve::ServePlan plan;
    try {
        plan = serve::planServe(options);
    } catch (const cli::UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    serve::Service service(plan, std::move(adapters));
    std::string error;
    if (!service.start(error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "port " << service.port() << '\n';
    if (!service.token().empty()) std::cout << "token " << service.token() << '\n';
    std::cout << std::flush;
    for (std::string line; std::getline(std::cin, line);) {
        SimulatedAdapter* sim = simulated.begin()->second->sim.get();
        if (several) {
            const std::size_t space = line.find(' ');
            const auto named = simulated.find(line.substr(0, space));
            sim = named == simulated.end() ? nullptr : named->second->sim.get();
            line = space == std::string::npos ? std::string() : line.substr(space + 1);
        }
        std::cout << (sim ? command(*sim, line) : std::string("error")) << std::endl;
    }
    service.stop();
    return 0;
}
