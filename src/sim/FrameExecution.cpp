// How the adapter executes a request frame: pair by pair, each control byte
// telling it what to do on the bus (or with its own parallel port and
// firmware version), until every pair has completed or one fails.
#include <algorithm>

#include "link/Frame.h"
#include "sim/SimulatedAdapterState.h"

namespace Korvane::Ravlon::sim {

namespace {

// Control byte: opcode in bits 0..2, START (written byte) or ACK (read byte)
// in bit 3, STOP in bit 4; bits 5..7 must be clear.
constexpr std::uint8_t kOpcodeMask = 0x07;
constexpr std::uint8_t kStartOrAck = 0x08;
constexpr std::uint8_t kStopBit = 0x10;
constexpr std::uint8_t kReservedBits = 0xE0;

enum Opcode : std::uint8_t { WriteI2c, ReadI2c, WriteParallel, ReadParallel, ReadFirmware };

constexpr std::uint8_t kSuccess = 0x01;
constexpr std::uint8_t kSequenceBits = 0xE0;

// Executes pair k of the request; its results go into the answer frame (a
// parallel-port read writes the byte after the pair, so the request is read
// from its own bytes). False ends the frame.
bool executePair(SimulatedAdapter::State& s, std::span<const std::uint8_t> request, Frame& answer,
                 std::size_t k) {
    const std::uint8_t control = request[Frame::controlIndex(k)];
    const std::uint8_t data = request[Frame::dataIndex(k)];
    if (control & kReservedBits) return false;
    const bool flag = (control & kStartOrAck) != 0;
    // The parallel port's low byte travels in the byte after the pair.
    const std::size_t after = Frame::endIndex(k);
    switch (control & kOpcodeMask) {
        case WriteI2c:
            if (!s.bus.write(data, flag)) return false;
            break;
        case ReadI2c: {
            const auto byte = s.bus.read(flag);
            if (!byte) return false;
            answer.setData(k, *byte);
            break;
        }
        case WriteParallel:
            s.parallel = static_cast<std::uint16_t>((data << 8) | request[after]);
            return true;
        case ReadParallel:
            answer.setData(k, static_cast<std::uint8_t>(s.parallel >> 8));
            answer[after] = static_cast<std::uint8_t>(s.parallel);
            return true;
        case ReadFirmware:
            answer.setData(k, s.firmware);
            return true;
        default: return false;
    }
    return (control & kStopBit) == 0 || s.bus.stop();
}

}  // namespace

bool executeFrame(SimulatedAdapter::State& s, std::span<const std::uint8_t> request,
                  std::span<std::uint8_t> answer, std::size_t maxPairs) {
    std::copy(request.begin(), request.end(), answer.begin());
    Frame frame(answer);
    const std::size_t pairs = frame.pairCount();
    bool ok = pairs <= maxPairs;
    for (std::size_t k = 1; ok && k <= pairs; ++k) ok = executePair(s, request, frame, k);
    // A failed frame releases the bus, so the next one starts afresh.
    if (!ok) s.bus.release();
    frame.setHeader(static_cast<std::uint8_t>((request[0] & kSequenceBits) | (ok ? kSuccess : 0)));
    return ok;
}

}  // namespace Korvane::Ravlon::sim
