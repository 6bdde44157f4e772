// The instant adapter's own share of every exchange: one report written and
// its answer read back, through the UsbIo seam as the library calls it. The
// operation benchmarks include this cost once per frame; lib_floor_ratio
// takes it out again.
#include <array>

#include "Benchmarks.h"
#include "InstantUsbIo.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

void registerInstantAdapterBenchmark() {
    addReference(
        "adapter/instant_exchange", Reference::InstantAdapter,
        [](benchmark::State& state, const Scope& scope) {
            InstantUsbIo instant;
            UsbIo& usb = instant;
            // A word read: report id 0, header 5 pairs, then the pairs.
            std::array<std::uint8_t, 66> request = {0, 5, 8, 0xB0, 0, 0x8B, 8, 0xB1, 9, 0, 17, 0};
            std::array<std::uint8_t, 66> answer{};
            std::uint8_t header = 5;
            std::uint32_t written = 0;
            std::uint32_t read = 0;
            measure(state, scope.with(instant), [&] {
                header = static_cast<std::uint8_t>(header + 32);  // the next sequence number
                request[1] = header;
                usb.WriteUsbFile(2, request.data(), InstantUsbIo::kReportLength, &written, 0);
                usb.ReadUsbFile(1, answer.data(), InstantUsbIo::kReportLength, &read, 0);
            });
            // The last answer echoes the last sequence number with success set.
            if (answer[1] != ((header & 0xE0) | 1) || read != InstantUsbIo::kReportLength) {
                fail(state, "the instant adapter did not answer");
            }
        });
}

}  // namespace Korvane::Ravlon::bench
