// Round-trip figures through hidraw, run inside the test machine.
//
// Compares the library's exchange (buildReadHID of a word through the real
// HID backend) with a bare hid_write + hid_read_timeout of the same frame on
// the same device, in one run. The two take turns in rounds, and only one of
// them has the device open at a time: hidraw gives every open descriptor its
// own copy of each input report, so an idle second opener would only queue
// stale reports. Prints the figures; asserts nothing about speed.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "VmSupport.h"
#include "ravlon/Ravlon.h"

namespace vm = Korvane::Ravlon::vm;
using namespace Korvane::Ravlon;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 6;
constexpr int kPerRound = 300;
constexpr int kWarmUp = 50;
constexpr std::uint8_t kSlave = 0xB0;
constexpr std::uint8_t kCommand = 0x8B;

struct Figures {
    double mean;
    double median;
    double p99;
};

Figures figuresOf(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    return {mean, us[us.size() / 2], us[us.size() * 99 / 100]};
}

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The library's exchanges: one block of buildReadHID calls on a fresh server.
bool libraryRound(int count, std::vector<double>* times) {
    Ravlon server;
    if (server.OpenPort() != Successful || !server.getHID()) return false;
    for (int i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        const auto start = Clock::now();
        const Status status = server.buildReadHID(ReadWriteWord, kCommand, kSlave, value, 0);
        const double us = microsecondsSince(start);
        if (status != Successful) return false;
        if (times) times->push_back(us);
    }
    server.Dispose();
    return true;
}

// The same word-read frame, written and answered with hidapi alone.
bool bareRound(int count, std::vector<double>* times) {
    const vm::AdapterIds ids = vm::hidIds();
    hid_device* device = hid_open(ids.vendor, ids.product, nullptr);
    if (!device) return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const std::uint8_t sequence = static_cast<std::uint8_t>(i & 7);
        std::array<std::uint8_t, 65> request{0,    static_cast<std::uint8_t>(5 + sequence * 32),
                                             8,    kSlave,
                                             0,    kCommand,
                                             8,    static_cast<std::uint8_t>(kSlave | 1),
                                             9,    0,
                                             17,   0};
        std::array<std::uint8_t, 64> answer{};
        const auto start = Clock::now();
        ok = hid_write(device, request.data(), request.size()) == 65;
        while (ok) {
            ok = hid_read_timeout(device, answer.data(), answer.size(), 1000) == 64;
            if (ok && (answer[0] >> 5) == sequence && !(answer[0] & 2)) break;
        }
        const double us = microsecondsSince(start);
        if (ok && times) times->push_back(us);
    }
    hid_close(device);
    return ok;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-38s mean %7.1f us   median %7.1f us   p99 %7.1f us\n", what, f.mean,
                f.median, f.p99);
}

}  // namespace

int main() {
    vm::VirtualAdapter adapter;
    const std::string board = vm::writeTempFile(vm::kTestBoard);
    const bool started = adapter.start(vm::AdapterForm::Hid, board);
    unlink(board.c_str());
    if (!started) {
        std::printf("hid round trip: no adapter: %s\n", adapter.error().c_str());
        return 1;
    }
    if (!libraryRound(kWarmUp, nullptr) || !bareRound(kWarmUp, nullptr)) {
        std::printf("hid round trip: the warm-up exchanges failed\n");
        return 1;
    }
    std::vector<double> library;
    std::vector<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which goes first, so neither always follows the other.
        const bool libraryFirst = round % 2 == 0;
        const bool ok = libraryFirst ? libraryRound(kPerRound, &library) &&
                                           bareRound(kPerRound, &bare)
                                     : bareRound(kPerRound, &bare) &&
                                           libraryRound(kPerRound, &library);
        if (!ok) {
            std::printf("hid round trip: round %d failed\n", round + 1);
            return 1;
        }
    }
    const Figures lib = figuresOf(library);
    const Figures raw = figuresOf(bare);
    std::printf("hid round trip through hidraw, %d exchanges each in %d alternating rounds:\n",
                kRounds * kPerRound, kRounds);
    print("library (buildReadHID of a word)", lib);
    print("bare hid_write + hid_read_timeout", raw);
    std::printf("  ratio library/bare: mean %.3fx, median %.3fx (goal <= 1.05x)\n",
                lib.mean / raw.mean, lib.median / raw.median);
    return adapter.stop() ? 0 : 1;
}
