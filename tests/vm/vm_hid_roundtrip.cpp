// Round-trip figures through hidraw, run inside the test machine.
//
// Compares the library's exchange (buildReadHID of a word through the real
// HID backend) with a bare hid_write + hid_read_timeout of the same frame on
// the same device, in one run. The two take turns in rounds, and only one of
// them has the device open at a time: hidraw gives every open descriptor its
// own copy of each input report, so an idle second opener would only queue
// stale reports. Then the tool's telemetry of the board, in readings a
// second: a refresh in bundle mode against the same refresh one read at a
// time. Prints the figures; asserts nothing about speed.
#include <hidapi/hidapi.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#ifdef RAVLON_VM_TELEMETRY
#include "ForwardingUsbIo.h"
#include "Telemetry.h"
#include "ravlon/Simulator.h"
#endif
#include "VmSupport.h"
#include "ravlon/Ravlon.h"
#include "ravlon/UsbIo.h"

namespace vm = Korvane::Ravlon::vm;
using namespace Korvane::Ravlon;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 20;
constexpr int kPerRound = 100;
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

// The word-read report of `sequence`: report id 0, then the frame.
std::array<std::uint8_t, 65> wordReadReport(std::uint8_t sequence) {
    return {0, static_cast<std::uint8_t>(5 + sequence * 32), 8, kSlave, 0,  kCommand,
            8, static_cast<std::uint8_t>(kSlave | 1),        9, 0,      17, 0};
}

bool answers(const std::uint8_t* frame, std::uint8_t sequence) {
    return (frame[0] >> 5) == sequence && !(frame[0] & 2);
}

// The same frame as raw reports through the backend's UsbIo, without the
// server object: splits the library's cost into backend and frame exchange.
bool backendRound(int count, std::vector<double>* times) {
    const auto usb = defaultUsbIo();
    char path[UsbIo::kDevicePathSize] = {};
    if (!usb->OpenUsbDeviceHID(path)) return false;
    const std::int32_t in = usb->OpenUsbFile(path, "PIPE00");
    const std::int32_t out = usb->OpenUsbFile(path, "PIPE01");
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    usb->GetReportBufLen(in, &inLength, &outLength);
    bool ok = in != -1 && out != -1 && inLength == 65 && outLength == 65;
    for (int i = 0; i < count && ok; ++i) {
        const std::uint8_t sequence = static_cast<std::uint8_t>(i & 7);
        const auto request = wordReadReport(sequence);
        std::array<std::uint8_t, 66> answer{};
        const auto start = Clock::now();
        std::uint32_t moved = 0;
        usb->WriteUsbFile(out, request.data(), outLength, &moved, 0);
        ok = moved == outLength;
        while (ok) {
            usb->ReadUsbFile(in, answer.data(), inLength, &moved, 0);
            ok = moved == inLength;
            if (ok && answers(answer.data() + 1, sequence)) break;
        }
        const double us = microsecondsSince(start);
        if (ok && times) times->push_back(us);
    }
    usb->CloseUsbDevice(out);
    usb->CloseUsbDevice(in);
    return ok;
}

// The same word-read frame, written and answered with hidapi alone.
bool bareRound(int count, std::vector<double>* times) {
    const vm::AdapterIds ids = vm::hidIds();
    hid_device* device = hid_open(ids.vendor, ids.product, nullptr);
    if (!device) return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const std::uint8_t sequence = static_cast<std::uint8_t>(i & 7);
        const auto request = wordReadReport(sequence);
        std::array<std::uint8_t, 64> answer{};
        const auto start = Clock::now();
        ok = hid_write(device, request.data(), request.size()) == 65;
        while (ok) {
            ok = hid_read_timeout(device, answer.data(), answer.size(), 1000) == 64;
            if (ok && answers(answer.data(), sequence)) break;
        }
        const double us = microsecondsSince(start);
        if (ok && times) times->push_back(us);
    }
    hid_close(device);
    return ok;
}

#ifdef RAVLON_VM_TELEMETRY
// The real HID backend, counting the frames sent: one output report each.
class FrameCounter : public cli::ForwardingUsbIo {
public:
    using ForwardingUsbIo::ForwardingUsbIo;
    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override {
        ++frames;
        return ForwardingUsbIo::WriteUsbFile(handle, buffer, length, written, overlapped);
    }
    std::uint64_t frames = 0;
};

// Readings a second of the tool's telemetry of the default board's devices,
// served by an adapter of its own, beside the frames a refresh exchanges.
bool telemetryFigures() {
    vm::VirtualAdapter adapter;
    const std::string board = vm::writeTempFile(std::string(defaultSimulatedBoardText()));
    const bool started = adapter.start(vm::AdapterForm::Hid, board);
    unlink(board.c_str());
    if (!started) {
        std::printf("telemetry: no adapter: %s\n", adapter.error().c_str());
        return false;
    }
    const auto counter = std::make_shared<FrameCounter>(defaultUsbIo());
    Ravlon server(counter);
    if (server.OpenPort() != Successful || !server.getHID()) return false;
    cli::Telemetry telemetry(server, {0x40, 0xB0, 0xB4, 0xB8}, std::nullopt);
    std::vector<std::string> errors;
    std::size_t readings = 0;
    for (const cli::Sample& s : telemetry.discover(errors)) {
        for (const auto& r : s.raw) readings += r ? 1 : 0;
    }
    if (readings == 0) return false;
    std::printf("telemetry of the default board's %zu readings through hidraw:\n", readings);
    try {
        for (const bool bundled : {true, false}) {
            telemetry.setBundled(bundled);
            const int refreshes = bundled ? 100 : 20;
            const std::uint64_t before = counter->frames;
            const auto start = Clock::now();
            for (int i = 0; i < refreshes; ++i) (void)telemetry.refresh();
            const double seconds = microsecondsSince(start) / 1e6;
            const double frames = static_cast<double>(counter->frames - before) / refreshes;
            std::printf(
                "  %-38s %8.0f readings/s   %7.2f ms a refresh   %5.1f frames a refresh "
                "(%.0f ms at 1 ms a frame)\n",
                bundled ? "bundled refresh" : "one read at a time",
                static_cast<double>(readings) * refreshes / seconds, seconds * 1e3 / refreshes,
                frames, frames);
        }
    } catch (const std::exception& e) {
        std::printf("telemetry: %s\n", e.what());
        return false;
    }
    const bool restored = telemetry.restorePages(errors);
    server.Dispose();
    return adapter.stop() && restored;
}
#endif

void print(const char* what, const Figures& f) {
    std::printf("  %-38s mean %7.1f us   median %7.1f us   p99 %7.1f us\n", what, f.mean, f.median,
                f.p99);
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
    struct Way {
        const char* name;
        bool (*round)(int, std::vector<double>*);
        std::vector<double> times;
        std::vector<double> roundMedians;
    };
    std::array<Way, 3> ways{{{"library (buildReadHID of a word)", libraryRound, {}, {}},
                             {"backend UsbIo (raw frame)", backendRound, {}, {}},
                             {"bare hid_write + hid_read_timeout", bareRound, {}, {}}}};
    for (auto& way : ways) {
        if (!way.round(kWarmUp, nullptr)) {
            std::printf("hid round trip: the warm-up of %s failed\n", way.name);
            return 1;
        }
    }
    // The ways take turns, each round starting with the next, so that none
    // always follows the same one.
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way& way = ways[(round + k) % ways.size()];
            std::vector<double> times;
            if (!way.round(kPerRound, &times)) {
                std::printf("hid round trip: round %d of %s failed\n", round + 1, way.name);
                return 1;
            }
            way.roundMedians.push_back(figuresOf(times).median);
            way.times.insert(way.times.end(), times.begin(), times.end());
        }
    }
    std::printf("hid round trip through hidraw, %d exchanges each in %d rounds taking turns:\n",
                kRounds * kPerRound, kRounds);
    std::array<Figures, 3> figures{};
    for (std::size_t k = 0; k < ways.size(); ++k) {
        figures[k] = figuresOf(ways[k].times);
        print(ways[k].name, figures[k]);
    }
    // Under emulation the machine's speed drifts from round to round; the
    // ratio of each round's medians against the bare round beside it is the
    // steadiest figure, and its median is the headline.
    const auto pairedRatio = [&](std::size_t k) {
        std::vector<double> ratios;
        for (int r = 0; r < kRounds; ++r)
            ratios.push_back(ways[k].roundMedians[r] / ways[2].roundMedians[r]);
        return figuresOf(ratios).median;
    };
    const Figures& bare = figures[2];
    std::printf(
        "  ratio library/bare:  %.3fx (median of the rounds' ratios; overall: mean %.3fx, "
        "median %.3fx; goal <= 1.05x)\n",
        pairedRatio(0), figures[0].mean / bare.mean, figures[0].median / bare.median);
    std::printf("  ratio backend/bare:  %.3fx (overall: mean %.3fx, median %.3fx)\n",
                pairedRatio(1), figures[1].mean / bare.mean, figures[1].median / bare.median);
    if (!adapter.stop()) return 1;
#ifdef RAVLON_VM_TELEMETRY
    if (!telemetryFigures()) {
        std::printf("telemetry figures: failed\n");
        return 1;
    }
#endif
    return 0;
}
