// The scaled register accessors: one guarded operation that reads or writes a
// register and converts. The LINEAR16 forms read VOUT_MODE first, so they
// send two frames per operation.
#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::uint32_t kSlave = 0xB0;
constexpr std::uint32_t kReadVout = 0x8B;

using ScaledRead = Status (Ravlon::*)(std::uint32_t, std::uint32_t, double&, std::uint32_t&,
                                      BusProtocol);
using ScaledWrite = Status (Ravlon::*)(std::uint32_t, std::uint32_t, double, bool, BusProtocol);

// The accessor arrives as a member pointer, so LINEAR11 (get_Literal) and LINEAR16 (get_Linear)
// reads share one body and differ only in the call being timed.
void addRead(const char* name, ScaledRead read) {
    add(name, [read](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        double value = 0;
        std::uint32_t raw = 0;
        auto op = [&] { return (s.server.*read)(kReadVout, kSlave, value, raw, ReadWriteWord); };
        // One untimed call comes first, so an accessor that fails outright ends the run before
        // anything is measured.
        if (!expectSuccess(state, op(), "the read failed")) return;
        Status last = Successful;
        // The scope carries the adapter so that measure can count exchanges per operation.
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            // Keeps the compiler from discarding the converted value, which nothing else reads.
            benchmark::DoNotOptimize(value);
        });
        // Checked after the loop, which keeps the comparison out of the measured time.
        expectSuccess(state, last, "the read failed");
    });
}

void addWrite(const char* name, ScaledWrite write) {
    add(name, [write](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        auto op = [&] {
            // The value is a double in volts, so each call also pays for encoding it; false ends
            // the write with a STOP.
            return (s.server.*write)(pmbus::kVoutCommand, kSlave, 1.2, false, ReadWriteWord);
        };
        if (!expectSuccess(state, op(), "the write failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] { last = op(); });
        expectSuccess(state, last, "the write failed");
    });
}

}  // namespace

void registerScaledBenchmarks() {
    addRead("op/get_Literal/word", &Ravlon::get_Literal);
    addWrite("op/put_Literal/word", &Ravlon::put_Literal);
    // Same register as the get_Literal row, so the difference between the two is the VOUT_MODE
    // frame plus the conversion.
    addRead("op/get_Linear/word", &Ravlon::get_Linear);
    addWrite("op/put_Linear/word", &Ravlon::put_Linear);
}

}  // namespace Korvane::Ravlon::bench
