// API sequences against the simulated board: calls with fuzzed arguments,
// opening and disposing, bundle mode on and off, conversions with NaN and
// infinities, mixed with the simulator's fault injection. Once the faults
// are cleared, a plain byte read succeeds and reads what the device holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "FuzzedUsbIo.h"
#include "Operations.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::fuzzing;

namespace {

constexpr std::uint8_t kDevices[] = {0xB0, 0xB4, 0x40};

void injectFault(SimulatedAdapter& sim, FuzzedDataProvider& in) {
    const auto device = sim.pmbusDevice(in.PickValueInArray(kDevices));
    const int fault = in.ConsumeIntegralInRange<int>(0, 10);
    if (tracing()) std::fprintf(stderr, "fault %d\n", fault);
    switch (fault) {
        case 0:
            sim.setBusyAnswers(in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 3)
                                                : in.ConsumeIntegralInRange<unsigned>(120, 130));
            break;
        case 1: sim.setStaleAnswers(in.ConsumeIntegralInRange<unsigned>(0, 3)); break;
        case 2: sim.dropNextAnswers(in.ConsumeIntegralInRange<unsigned>(1, 2)); break;
        case 3: sim.shortenNextWrites(in.ConsumeIntegralInRange<unsigned>(1, 2)); break;
        case 4: sim.shortenNextReads(in.ConsumeIntegralInRange<unsigned>(1, 2)); break;
        case 5: {
            std::vector<unsigned> pieces;
            for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) {
                pieces.push_back(in.ConsumeIntegralInRange<unsigned>(0, 9));
            }
            sim.setLegacyPieces(pieces);
            break;
        }
        case 6: sim.setUnplugged(in.ConsumeBool()); break;
        case 7:
            if (device) device->corruptNextPecs(in.ConsumeIntegralInRange<unsigned>(1, 2));
            break;
        case 8:
            if (device) device->setAnswering(in.ConsumeBool());
            break;
        case 9:
            if (device) device->setInvertedPec(in.ConsumeBool());
            break;
        default: sim.clearFaults(); break;
    }
}

void clearAllFaults(SimulatedAdapter& sim) {
    sim.clearFaults();
    sim.setUnplugged(false);
    for (const std::uint8_t address : kDevices) {
        if (const auto device = sim.pmbusDevice(address)) {
            device->setAnswering(true);
            device->setInvertedPec(false);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static constexpr AdapterPresence kPresence[] = {AdapterPresence::Hid, AdapterPresence::Legacy,
                                                    AdapterPresence::Both};
    const AdapterPresence presence = input.PickValueInArray(kPresence);
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard(), presence,
                                                  input.ConsumeBool() ? 65u : 66u);
    Ravlon server(sim);
    server.oldDongle = presence != AdapterPresence::Hid || input.ConsumeBool();
    (void)server.OpenPort();

    Caller caller(server, input);
    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        if (input.ConsumeIntegralInRange<int>(0, 4) == 0) {
            injectFault(*sim, input);
        } else {
            runOneOperation(caller, true);
        }
    }
    clearAllFaults(*sim);
    finishRun(caller);

    // A plain byte read now works, at the latest after a reopen, and reads
    // OPERATION as the device holds it.
    server.setPecOption(0);
    server.oldDongle = presence != AdapterPresence::Hid;
    std::uint32_t value = 0;
    if (server.get_Data(ReadWriteByte, 0x01, 0xB0, value) != Successful) {
        (void)server.OpenPort();
        if (server.get_Data(ReadWriteByte, 0x01, 0xB0, value) != Successful) {
            violated("a plain byte read fails once the faults are cleared", "get_Data");
        }
    }
    // A group write left waiting takes effect at that read's STOP: a second
    // read sees the device's value as it now stands.
    if (server.get_Data(ReadWriteByte, 0x01, 0xB0, value) != Successful) {
        violated("a second plain byte read fails once the faults are cleared", "get_Data");
    }
    const auto device = sim->pmbusDevice(0xB0);
    const std::uint8_t page = device->page();
    if (value != device->value(0x01, page == 0xFF ? 0 : page)) {
        violated("the plain byte read returned another value than the device holds", "get_Data");
    }
    return 0;
}
