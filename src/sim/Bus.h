// The simulated two-wire bus: START, repeated START, address and data bytes
// with their acknowledge bits, and STOP, between the adapter and the devices
// attached to it.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "ravlon/Simulator.h"
#include "sim/BusTranscript.h"

namespace Korvane::Ravlon::sim {

class Bus {
public:
    // Device slot of an 8-bit address byte (its read/write bit ignored).
    std::shared_ptr<SmbusDevice>& slot(std::uint8_t address) { return devices_[address >> 1]; }
    const std::shared_ptr<SmbusDevice>& slot(std::uint8_t address) const {
        return devices_[address >> 1];
    }

    // Writes a byte, after a START (repeated START when the bus is held) when
    // `start` is set; the byte after a START is an address byte. Returns true
    // when acknowledged; false for a NACK and for a byte that does not fit the
    // bus state (no START before it, or a read in progress).
    bool write(std::uint8_t byte, bool start);
    // Reads a byte from the addressed device and acknowledges it when `ack`;
    // nullopt when no device is sending (no read address, or a byte after the
    // one the host did not acknowledge).
    std::optional<std::uint8_t> read(bool ack);
    // STOP, seen by every device; nothing when the bus is idle.
    void stop();

    bool held() const { return held_; }
    BusTranscript& transcript() { return transcript_; }
    const BusTranscript& transcript() const { return transcript_; }

private:
    enum class Mode : std::uint8_t { None, Write, Read };

    std::array<std::shared_ptr<SmbusDevice>, 128> devices_{};
    std::shared_ptr<SmbusDevice> current_;
    bool held_ = false;
    Mode mode_ = Mode::None;
    bool readNacked_ = false;
    BusTranscript transcript_;
};

}  // namespace Korvane::Ravlon::sim
