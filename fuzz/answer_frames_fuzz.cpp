// Hostile adapter answers: a fuzzed USB layer answers every write and read
// with bytes, counts and results chosen by the input, while every public
// operation runs in turn, on the HID or the legacy adapter.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

#include "FuzzedUsbIo.h"
#include "Operations.h"
#include "ravlon/Ravlon.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto usb = std::make_shared<FuzzedUsbIo>(input);
    Ravlon server(usb);
    server.oldDongle = input.ConsumeBool();
    const Status open = server.OpenPort();
    if (open != Successful && open != NoUSB) violated("undocumented status", "OpenPort");

    Caller caller(server, input);
    for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
        runOneOperation(caller, false);
    }
    finishRun(caller);
    return 0;
}
