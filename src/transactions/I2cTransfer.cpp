// Plain-I2C combined transfers: messages joined by repeated STARTs, one
// STOP at the end, over either adapter. One pair per address or data byte;
// the pairs run over as many frames as they need, the bus held between them.
#include <algorithm>

#include "ravlon/Ravlon.h"
#include "transactions/PairStream.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

namespace {

constexpr std::uint8_t kReadNack = control::kReadLast & ~control::kStop;  // read, NACK, no STOP

// What can be refused before anything reaches the bus.
bool acceptable(std::span<const I2cMessage> messages) noexcept {
    if (messages.empty() || messages.size() > kI2cMaxMessages) return false;
    return std::all_of(messages.begin(), messages.end(), [](const I2cMessage& m) {
        const bool addressOk = m.uSlaveAddr <= 0xFE && (m.uSlaveAddr & 1u) == 0;
        return addressOk && m.data.size() <= kI2cMaxMessageBytes && !(m.read && m.data.empty());
    });
}

// Control byte of a message's last pair (its last data byte, or its address
// byte when it carries none): the transfer's last one adds the STOP.
constexpr std::uint8_t closing(std::uint8_t ctl, bool lastMessage) noexcept {
    return static_cast<std::uint8_t>(lastMessage ? ctl | control::kStop : ctl);
}

}  // namespace

Status Transactions::transferI2c(std::span<const I2cMessage> messages) {
    if (!link_.readOpen()) return NoUSB;
    if (!acceptable(messages)) return Failed;
    // The transfer must reach the bus in order with what is batched: it
    // travels alone.
    bundle_.sendFirst();

    PairStream stream(link_);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const I2cMessage& m = messages[i];
        const bool lastMessage = i + 1 == messages.size();
        const auto address = static_cast<std::uint8_t>(m.uSlaveAddr | (m.read ? 1u : 0u));
        // START (a repeated START after the first message) and the address.
        if (m.data.empty()) {
            stream.add(closing(control::kStartWrite, lastMessage), address);  // quick write
            continue;
        }
        stream.add(control::kStartWrite, address);
        if (m.read) {
            // Each read ends with NACK, so that the device lets go of the bus.
            stream.addReads(m.data, closing(kReadNack, lastMessage));
            continue;
        }
        for (std::size_t j = 0; j + 1 < m.data.size(); ++j) stream.add(control::kWrite, m.data[j]);
        stream.add(closing(control::kWrite, lastMessage), m.data.back());
    }
    return stream.finish();
}

}  // namespace Korvane::Ravlon::internal
