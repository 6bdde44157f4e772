// A request frame as the adapter reads it, and the answer it writes back.
//
// This is the adapter's own reading of the frame, kept apart from the host
// library's frame type on purpose: a host that lays out its frames wrongly
// then meets an adapter that reads them as the adapter does, and the fault
// shows as wrong bus traffic or a failed answer instead of cancelling out.
//
//   byte 0          header: bits 0..4 the number of steps (pairs) that
//                   follow, bits 5..7 the host's sequence number
//   bytes 1, 2      step 0: control byte, data byte
//   bytes 3, 4      step 1, and so on
//
// The answer is the request with every read byte put into its step's data
// byte and the header replaced by the sequence bits, busy (bit 1) and
// success (bit 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Korvane::Ravlon::sim {

// What the adapter does for one step. Control byte: opcode in bits 0..2;
// bit 3 is START before a written byte or ACK after a read byte; bit 4 is
// STOP after the byte; bits 5..7 are reserved and must be clear.
enum class StepOp : std::uint8_t {
    WriteByte = 0,
    ReadByte = 1,
    WriteParallel = 2,
    ReadParallel = 3,
    ReadFirmware = 4,
};

struct Step {
    std::uint8_t control = 0;
    std::uint8_t data = 0;

    std::uint8_t opcode() const { return control & 0x07; }
    bool startOrAck() const { return (control & 0x08) != 0; }
    bool stopAfter() const { return (control & 0x10) != 0; }
    bool reservedBitsSet() const { return (control & 0xE0) != 0; }
};

class RequestFrame {
public:
    explicit RequestFrame(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t declaredSteps() const { return bytes_[0] & 0x1F; }
    std::uint8_t sequenceBits() const { return bytes_[0] & 0xE0; }
    Step step(std::size_t i) const { return {bytes_[controlByte(i)], bytes_[controlByte(i) + 1]}; }
    // The byte right after step i: where a parallel-port write carries its
    // low byte.
    std::uint8_t byteAfter(std::size_t i) const { return bytes_[controlByte(i) + 2]; }

    static constexpr std::size_t controlByte(std::size_t i) { return 1 + 2 * i; }
    static constexpr std::size_t dataByte(std::size_t i) { return 2 + 2 * i; }

private:
    std::span<const std::uint8_t> bytes_;
};

class AnswerFrame {
public:
    static constexpr std::uint8_t kSuccess = 0x01;
    static constexpr std::uint8_t kBusy = 0x02;

    explicit AnswerFrame(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    void setData(std::size_t step, std::uint8_t value) {
        bytes_[RequestFrame::dataByte(step)] = value;
    }
    void setByteAfter(std::size_t step, std::uint8_t value) {
        bytes_[RequestFrame::dataByte(step) + 1] = value;
    }
    void finish(std::uint8_t sequenceBits, bool success) {
        bytes_[0] = static_cast<std::uint8_t>((sequenceBits & 0xE0) | (success ? kSuccess : 0));
    }

private:
    std::span<std::uint8_t> bytes_;
};

}  // namespace Korvane::Ravlon::sim
