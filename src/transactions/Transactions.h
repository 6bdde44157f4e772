// The transactions layer: the builders that turn one PMBus/SMBus transaction
// into adapter frames for one server object.
//
// A builder lays its kind's pairs (the described tables of this folder), has
// the batch place or queue them (bundle/BundleMode.h) or exchanges them on
// the link, and takes its result out of the answer. Its returned status is
// the one channel: nothing is recorded beside it. Where callers see a status
// kept between calls it is the guarded operation's (getLastStatus()); and
// where a builder's result is "the status it stored" (a batched read hands
// back Bundle, or the status of the flush it caused) the builder returns just
// that. It takes no lock: the guarded operations above it hold the operation
// lock while they run a builder.
//
// The PEC mode and the code last received (rxPec) are kept here; what each
// read does with the PEC byte it reads is the kind pairs table's readPec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/DebugAssert.h"
#include "bundle/BundleMode.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"
#include "transactions/Crc8Table.h"
#include "transactions/KindPairs.h"

namespace Korvane::Ravlon::internal {

class Transactions {
public:
    Transactions(Link& link, BundleMode& bundle) noexcept : link_(link), bundle_(bundle) {}

    Transactions(const Transactions&) = delete;
    Transactions& operator=(const Transactions&) = delete;

    // --- Packet error code mode ------------------------------------------------
    void setPecOption(std::int32_t option) noexcept { pecOption_ = option; }
    std::int32_t getPecOption() const noexcept { return pecOption_; }
    std::uint8_t getRxPec() const noexcept { return rxPec_; }
    bool pecOn() const noexcept { return pecOption_ > 0; }
    // Packet error code over `count` data slots of consecutive pairs, starting
    // at slots[0] and stepping over the control bytes; complemented in mode 2.
    // A count that would run past the given bytes is cut to the slots they
    // hold, so the code is never taken over bytes outside the frame. Inline:
    // every write with PEC computes it while its frame is laid.
    std::uint8_t pec(std::span<const std::uint8_t> slots, std::uint32_t count) const {
        const std::size_t available = (slots.size() + 1) / 2;
        RAVLON_DEBUG_ASSERT(count <= available);
        const std::size_t covered = count <= available ? count : available;
        return pecOfCrc(crc8(slots.data(), covered, 2));
    }
    // The code sent and expected for a plain CRC: pecOption 2 means the
    // devices on this bus expect it complemented.
    std::uint8_t pecOfCrc(std::uint8_t crc) const {
        return pecOption_ == 2 ? static_cast<std::uint8_t>(~crc) : crc;
    }

    // --- The public builders, as Ravlon declares and documents them -------------
    [[nodiscard]] Status buildReadHID(BusProtocol protocol, std::uint16_t command,
                                      std::uint16_t slaveAddr, std::uint32_t& value,
                                      std::uint16_t page);
    [[nodiscard]] Status buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t command,
                                             std::uint16_t slaveAddr, std::uint32_t& value,
                                             std::uint16_t page);
    [[nodiscard]] Status buildWriteHID(BusProtocol protocol, std::uint16_t command,
                                       std::uint16_t slaveAddr, std::uint32_t value, bool group);
    [[nodiscard]] Status buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t command,
                                              std::uint16_t slaveAddr, std::uint32_t value,
                                              bool group);
    [[nodiscard]] Status buildReadBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                           std::int32_t& count, std::span<std::uint8_t> data);
    [[nodiscard]] Status buildReadBlockHIDwithPEC(std::uint16_t command, std::uint16_t slaveAddr,
                                                  std::int32_t& count,
                                                  std::span<std::uint8_t> data);
    [[nodiscard]] Status buildWriteBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                            const std::int32_t& count,
                                            std::span<const std::uint8_t> data, bool group);
    [[nodiscard]] Status buildWriteBlockHIDwithPEC(std::uint16_t command, std::uint16_t slaveAddr,
                                                   const std::int32_t& count,
                                                   std::span<const std::uint8_t> data, bool group);
    [[nodiscard]] Status buildWriteBlockReadBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                                     std::int32_t& count,
                                                     std::span<std::uint8_t> data, bool group);
    [[nodiscard]] Status buildWriteBlockReadBlockHIDwithPEC(std::uint16_t command,
                                                            std::uint16_t slaveAddr,
                                                            std::int32_t& count,
                                                            std::span<std::uint8_t> data,
                                                            bool group);
    [[nodiscard]] Status WRITE_SMBALERT_MASK(std::uint16_t slaveAddr, std::uint16_t statusCommand,
                                             const std::uint16_t& mask);
    [[nodiscard]] Status READ_SMBALERT_MASK(std::uint16_t slaveAddr, std::uint16_t statusCommand,
                                            std::uint16_t& mask);
    [[nodiscard]] Status buildReadHID_Bundle(BusProtocol protocol, std::uint16_t command,
                                             std::uint16_t slaveAddr, std::span<std::uint32_t> data,
                                             std::int32_t& nextIndex);
    [[nodiscard]] Status buildReadBlockHID_Bundle(std::uint16_t command, std::uint16_t slaveAddr,
                                                  std::int32_t count, std::span<std::uint32_t> data,
                                                  std::int32_t& nextIndex);
    [[nodiscard]] Status buildQueryHID_Bundle(std::uint8_t command, std::uint16_t slaveAddr,
                                              std::span<std::uint32_t> data,
                                              std::int32_t& nextIndex);

    // --- Workers of the guarded operations --------------------------------------
    // Register transfers over the HID adapter: the plain and the PEC builder
    // of each direction differ only by the flag.
    [[nodiscard]] Status readRegisterHID(BusProtocol protocol, std::uint16_t command,
                                         std::uint16_t slaveAddr, std::uint32_t& value,
                                         std::uint16_t page, bool fetchPec);
    [[nodiscard]] Status writeRegisterHID(BusProtocol protocol, std::uint16_t command,
                                          std::uint16_t slaveAddr, std::uint32_t value, bool group,
                                          bool addPec);
    // Block transfers over the HID adapter.
    [[nodiscard]] Status readBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                      std::int32_t count, std::span<std::uint8_t> data,
                                      bool withPec);
    [[nodiscard]] Status writeBlockHID(std::uint16_t command, std::uint16_t slaveAddr,
                                       std::int32_t count, std::span<const std::uint8_t> data,
                                       bool group, bool withPec);
    [[nodiscard]] Status processCallHID(std::uint16_t command, std::uint16_t slaveAddr,
                                        std::int32_t& count, std::span<std::uint8_t> data,
                                        bool group, bool withPec);
    // Over either adapter.
    [[nodiscard]] Status readLongBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                       std::int32_t& count, std::span<std::uint8_t> data);
    [[nodiscard]] Status transferI2c(std::span<const I2cMessage> messages);
    // The builders of the adapter in use: on the HID adapter the PEC builder
    // when `withPec` (the block transfers: when the PEC mode is on), page
    // argument 0; on the legacy adapter its own builders.
    [[nodiscard]] Status readRegister(BusProtocol protocol, std::uint16_t command,
                                      std::uint16_t slaveAddr, std::uint32_t& value, bool withPec) {
        return link_.hid() ? readRegisterHID(protocol, command, slaveAddr, value, 0, withPec)
                           : buildRead(protocol, command, slaveAddr, value);
    }
    [[nodiscard]] Status writeRegister(BusProtocol protocol, std::uint16_t command,
                                       std::uint16_t slaveAddr, std::uint32_t value, bool group,
                                       bool withPec) {
        return link_.hid() ? writeRegisterHID(protocol, command, slaveAddr, value, group, withPec)
                           : buildWrite(protocol, command, slaveAddr, value, group);
    }
    [[nodiscard]] Status readBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                   std::int32_t& count, std::span<std::uint8_t> data) {
        return link_.hid() ? readBlockHID(command, slaveAddr, count, data, pecOn())
                           : buildReadBlock(command, slaveAddr, count, data);
    }
    [[nodiscard]] Status writeBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                    std::int32_t count, std::span<const std::uint8_t> data,
                                    bool group) {
        return link_.hid() ? writeBlockHID(command, slaveAddr, count, data, group, pecOn())
                           : buildWriteBlock(command, slaveAddr, count, data, group);
    }

    // Transactions over the legacy adapter.
    [[nodiscard]] Status buildRead(BusProtocol protocol, std::uint16_t command,
                                   std::uint16_t slaveAddr, std::uint32_t& value);
    [[nodiscard]] Status buildWrite(BusProtocol protocol, std::uint16_t command,
                                    std::uint16_t slaveAddr, std::uint32_t value, bool group);
    [[nodiscard]] Status buildReadBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                        std::int32_t& count, std::span<std::uint8_t> data);
    [[nodiscard]] Status buildWriteBlock(std::uint16_t command, std::uint16_t slaveAddr,
                                         std::int32_t count, std::span<const std::uint8_t> data,
                                         bool group);

private:
    // The one place the code received is kept.
    void keepRxPec(std::uint8_t code) noexcept { rxPec_ = code; }

    // Applies a read's PEC rule to the byte `received`: kept as rxPec and/or
    // compared with expected() (called only then). BadPEC on a mismatch.
    template <class Expected>
    Status settleReadPec(ReadPec rule, std::uint8_t received, Expected&& expected) {
        if (keeps(rule)) keepRxPec(received);
        if (compares(rule) && received != expected()) return BadPEC;
        return Successful;
    }

    Link& link_;
    BundleMode& bundle_;
    std::int32_t pecOption_ = 0;
    std::uint8_t rxPec_ = 0;
};

}  // namespace Korvane::Ravlon::internal
