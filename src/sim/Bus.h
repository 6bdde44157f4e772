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

// The Alert Response Address (7-bit 0x0C): a read there is answered by the
// device with the lowest address that pulls SMBALERT#, with its address byte.
inline constexpr std::uint8_t kAlertResponseAddress = 0x18;

class Bus {
public:
    Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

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
    // STOP, seen by every device; nothing when the bus is idle. False, and no
    // STOP, while a device is sending: after a read byte the host acknowledged
    // the device drives the data line with the next one, so the host must NACK
    // the last byte it wants. (Right after a read address, as in a quick
    // command, the STOP is fine.)
    bool stop();
    // The adapter's recovery after a failed frame: the bus is freed and every
    // device sees a STOP, whatever it was doing.
    void release();

    bool held() const { return held_; }
    BusTranscript& transcript() { return transcript_; }
    const BusTranscript& transcript() const { return transcript_; }

private:
    enum class Mode : std::uint8_t { None, Write, Read };

    bool sending() const { return held_ && mode_ == Mode::Read && readAcked_; }

    class AlertResponse;

    std::array<std::shared_ptr<SmbusDevice>, 128> devices_{};
    std::shared_ptr<SmbusDevice> alertResponse_;  // answers at the ARA when no device sits there
    std::shared_ptr<SmbusDevice> current_;
    bool held_ = false;
    Mode mode_ = Mode::None;
    bool readNacked_ = false;
    bool readAcked_ = false;  // the last byte read was acknowledged
    BusTranscript transcript_;
};

}  // namespace Korvane::Ravlon::sim
