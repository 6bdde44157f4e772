// What the simulated adapter records: the bus transcript, in I2C notation,
// and the log of executed frames.
//
// The transcript lists bus events in I2C notation, space separated, one
// line per STOP:
//   S / Sr          START / repeated START
//   B0 W / B1 R     address byte (hex, as sent) and its read/write bit
//   A / N           acknowledge / no acknowledge after each byte
//   20              a data byte (hex), written or read
//   P               STOP, followed by a newline
// e.g. "S B0 W A 20 A Sr B1 R A 12 A 34 N P\n" for a word read. Adapter
// opcodes put nothing on the bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace Korvane::Ravlon {

// One executed request frame, for the exchange log and its observer.
struct ExchangeRecord {
    std::uint64_t counter = 0;  // 1, 2, 3, ... in execution order
    std::thread::id thread;     // the thread that wrote the frame
    bool hid = true;            // HID (64-byte) or legacy (8-byte) frame
    std::size_t size = 0;       // frame bytes used in request/answer
    std::array<std::uint8_t, 64> request{};
    std::array<std::uint8_t, 64> answer{};
};

}  // namespace Korvane::Ravlon
