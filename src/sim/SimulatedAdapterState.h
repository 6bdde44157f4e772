// Internal state of the simulated adapter.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ravlon/Simulator.h"
#include "sim/Bus.h"

namespace Korvane::Ravlon::sim {

inline constexpr std::size_t kFrameCapacity = 64;
inline constexpr std::size_t kHidPairs = 31;
inline constexpr std::size_t kLegacyPairs = 3;
inline constexpr std::size_t kLegacyFrame = 8;
inline constexpr std::size_t kMaxReport = 66;

inline constexpr char kHidPath[] = "sim-hid";
inline constexpr char kLegacyPath[] = "sim-legacy";

// Pipe handles; never 0 or -1.
enum Pipe : std::size_t { HidRead, HidWrite, LegacyRead, LegacyWrite, PipeCount };
inline constexpr std::array<std::int32_t, PipeCount> kHandles = {0x5100, 0x5101, 0x5200, 0x5201};

// What a read pipe has to deliver for the last frame: `stale` earlier
// answers, `busy` busy reports, then the answer; as whole reports (HID) or as
// a byte stream (legacy).
struct Outbox {
    explicit Outbox(std::size_t size) : frameSize(size) {}

    std::size_t frameSize;
    std::array<std::uint8_t, kFrameCapacity> answer{};
    std::array<std::uint8_t, kFrameCapacity> last{};  // HID: the last report's frame
    std::uint8_t sequenceBits = 0;                    // bits 5..7 of the request
    unsigned stale = 0;
    unsigned busy = 0;
    std::size_t next = 0;  // HID: next report; legacy: next byte of the stream
    bool pending = false;

    std::size_t reports() const { return stale + busy + 1; }
    // Frame bytes of report i of the pending sequence.
    void reportFrame(std::size_t i, std::span<std::uint8_t> out) const;
    // Nothing pending, the host keeps reading busy reports of this sequence.
    void lose(std::uint8_t requestHeader);
};

// Executes one request frame on the bus; `answer` (the request's size)
// receives the answer frame. Returns the success bit.
bool executeFrame(SimulatedAdapter::State& s, std::span<const std::uint8_t> request,
                  std::span<std::uint8_t> answer, std::size_t maxPairs);

}  // namespace Korvane::Ravlon::sim

namespace Korvane::Ravlon {

struct SimulatedAdapter::State {
    State(AdapterPresence p, std::uint32_t length) : presence(p), reportLength(length) {}

    mutable std::mutex mutex;
    NvmStorage nvmStorage = fileNvmStorage();
    AdapterPresence presence;
    std::uint32_t reportLength;
    std::string name = "sim";
    std::string serialNumber;
    bool unplugged = false;
    std::array<unsigned, sim::PipeCount> openCounts{};

    sim::Bus bus;
    std::uint8_t firmware = 1;
    std::uint16_t parallel = 0;

    unsigned staleAnswers = 0;
    unsigned busyAnswers = 0;
    unsigned dropAnswers = 0;
    unsigned shortWrites = 0;
    unsigned shortReads = 0;
    std::vector<unsigned> pieces;
    std::size_t pieceIndex = 0;
    std::chrono::microseconds frameDelay{0};

    sim::Outbox hid{sim::kFrameCapacity};
    sim::Outbox legacy{sim::kLegacyFrame};

    bool logOn = false;
    std::vector<ExchangeRecord> log;
    std::function<void(const ExchangeRecord&)> observer;
    std::uint64_t frames = 0;

    bool hidPresent() const {
        return !unplugged &&
               (presence == AdapterPresence::Hid || presence == AdapterPresence::Both);
    }
    bool legacyPresent() const {
        return !unplugged &&
               (presence == AdapterPresence::Legacy || presence == AdapterPresence::Both);
    }
    bool isOpen(std::intptr_t handle, sim::Pipe pipe) const {
        return handle == sim::kHandles[pipe] && openCounts[pipe] > 0;
    }
};

}  // namespace Korvane::Ravlon
