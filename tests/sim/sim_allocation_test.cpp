// Executing frames allocates nothing once the adapter is set up (transcript
// and exchange log off): every operator new in the program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/SimDriver.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free on purpose; GCC cannot see that the
// pair is consistent across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace Korvane::Ravlon::testing {
namespace {

// Writes one frame and reads its answer with buffers on the stack.
void exchange(SimulatedAdapter& sim, std::intptr_t write, std::intptr_t read,
              const std::vector<std::uint8_t>& frame, std::uint32_t reportLength, bool hid) {
    std::uint8_t report[66] = {};
    const std::size_t offset = hid ? 1 : 0;
    for (std::size_t i = 0; i < frame.size(); ++i) report[i + offset] = frame[i];
    std::uint32_t count = 0;
    sim.WriteUsbFile(write, report, reportLength, &count, 0);
    do {
        sim.ReadUsbFile(read, report, reportLength, &count, 0);
    } while (!hid && count > 0);
}

TEST(SimAllocation, SteadyStateFramesAllocateNothing) {
    SimulatedAdapter sim(defaultSimulatedBoard(), AdapterPresence::Both);
    sim.setBusyAnswers(2);
    sim.setLegacyPieces({3, 0, 5});
    SimDriver hid(sim);
    SimDriver legacy(sim, false);
    const std::vector<std::vector<std::uint8_t>> hidFrames = {
        readTransaction(0xB0, {0x8B}, 3),                          // word read with PEC
        readTransaction(0xB0, {0x99}, 8),                          // block read
        readTransaction(0xB0, {0x06, 0x02, 0x01, 0x21}, 4),        // page-plus read
        readTransaction(0xB0, {0xE0, 0x03, 0x01, 0x02, 0x03}, 4),  // process call
        writeTransaction(0xB0, {0x9E, 0x03, 'A', 'B', 'C'}),       // block write
        writeTransaction(0xB0, {0x21, 0x66, 0x02, 0x2E}),          // write with a (bad) PEC
        frameOf({{SW, 0xB0}, {W, 0x01}, {W, 0x80}, {SW, 0xB4}, {W, 0x01}, {WP, 0x80}}),  // group
        frameOf({{SW, 0xB2}, {WP, 0x00}}),  // nobody there
    };
    const std::vector<std::vector<std::uint8_t>> legacyFrames = {
        frameOf({{SW, 0xB0}, {W, 0x8B}}), frameOf({{SW, 0xB1}, {RA, 0}, {RNP, 0}})};
    auto runAll = [&] {
        for (const auto& f : hidFrames) {
            exchange(sim, hid.writeHandle(), hid.readHandle(), f, hid.reportLength(), true);
        }
        for (const auto& f : legacyFrames) {
            exchange(sim, legacy.writeHandle(), legacy.readHandle(), f, 8, false);
        }
    };
    runAll();  // warm-up
    const long before = allocations.load();
    for (int i = 0; i < 20; ++i) runAll();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_GT(sim.framesExecuted(), 200u);
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
