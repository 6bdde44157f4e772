// Bus conditions and byte transfers. A device is reached only through its
// address byte after a START; the STOP reaches every device, so a device
// written in a group command learns there that the transaction has ended.
#include "sim/Bus.h"

namespace Korvane::Ravlon::sim {

// Receive Byte at the ARA: the winner of the arbitration sends its address
// byte and then lets go of SMBALERT#. Lower addresses win, as on a real bus
// where the device sending a 0 bit wins over one sending a 1.
class Bus::AlertResponse final : public SmbusDevice {
public:
    explicit AlertResponse(const Bus& bus) : SmbusDevice(kAlertResponseAddress), bus_(bus) {}

    bool start(bool read) override {
        winner_.reset();
        if (!read) return false;
        for (const auto& device : bus_.devices_) {
            if (device && device->alertPending()) {
                winner_ = device;
                sent_ = false;
                return true;
            }
        }
        return false;
    }
    bool writeByte(std::uint8_t) override { return false; }
    std::uint8_t readByte(bool) override {
        if (!winner_ || sent_) return 0xFF;
        sent_ = true;
        winner_->alertAnswered();
        return winner_->address();
    }
    void stop() override { winner_.reset(); }

private:
    const Bus& bus_;
    std::shared_ptr<SmbusDevice> winner_;
    bool sent_ = false;
};

Bus::Bus() : alertResponse_(std::make_shared<AlertResponse>(*this)) {}

bool Bus::write(std::uint8_t byte, bool start) {
    if (start) {
        // A device sending a byte the host acknowledged goes on driving the
        // data line: no repeated START can be made until the host NACKs.
        if (sending()) return false;
        transcript_.start(held_);
        held_ = true;
        readNacked_ = false;
        readAcked_ = false;
        current_ = slot(byte);
        if (!current_ && (byte & 0xFE) == kAlertResponseAddress) current_ = alertResponse_;
        const bool read = (byte & 1) != 0;
        transcript_.address(byte);
        const bool ack = current_ && current_->start(read);
        transcript_.ack(ack);
        mode_ = ack ? (read ? Mode::Read : Mode::Write) : Mode::None;
        return ack;
    }
    if (!held_ || mode_ != Mode::Write) return false;
    transcript_.data(byte);
    const bool ack = current_->writeByte(byte);
    transcript_.ack(ack);
    return ack;
}

std::optional<std::uint8_t> Bus::read(bool ack) {
    if (!held_ || mode_ != Mode::Read || readNacked_) return std::nullopt;
    const std::uint8_t byte = current_->readByte(ack);
    transcript_.data(byte);
    transcript_.ack(ack);
    readNacked_ = !ack;
    readAcked_ = ack;
    return byte;
}

bool Bus::stop() {
    if (sending()) return false;  // the same holds for the STOP
    release();
    return true;
}

void Bus::release() {
    if (!held_) return;
    transcript_.stop();
    bool currentSeen = false;
    for (const auto& device : devices_) {
        if (!device) continue;
        device->stop();
        currentSeen = currentSeen || device == current_;
    }
    // A device detached in mid-transaction still sees its STOP.
    if (current_ && !currentSeen) current_->stop();
    current_.reset();
    held_ = false;
    mode_ = Mode::None;
}

}  // namespace Korvane::Ravlon::sim
