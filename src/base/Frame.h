// The adapter frame: a header byte followed by (control, data) byte pairs.
//
//   byte 0        header: pair count in bits 0..4, sequence number in bits 5..7
//   byte 2k-1     control byte of pair k (k counts from 1)
//   byte 2k       data slot of pair k: the byte written, or the byte read
//
// An answer has the request's layout; its header reports busy (bit 1) and
// success (bit 0). Frame is a view over a caller's bytes: a fresh array, the
// server's bundle buffer or an answer buffer. Pair positions can also be taken
// from any start byte, for transactions appended behind others in a batch.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace Korvane::Ravlon {

inline constexpr std::size_t kHidFrameSize = 64;    // one HID frame
inline constexpr std::size_t kHidMaxPairs = 31;     // bytes 1..62; byte 63 is never a pair
inline constexpr std::size_t kLegacyFrameSize = 8;  // one legacy frame
inline constexpr std::size_t kLegacyMaxPairs = 3;   // bytes 1..6
inline constexpr std::size_t kHidReportSize = 66;   // report id, 64 frame bytes, spare

// Control-byte values as the builders combine them.
namespace control {
inline constexpr std::uint8_t kWrite = 0;       // write the data byte
inline constexpr std::uint8_t kStartWrite = 8;  // START, then write
inline constexpr std::uint8_t kStop = 16;       // STOP after the byte
inline constexpr std::uint8_t kWriteStop = 16;  // write, then STOP
inline constexpr std::uint8_t kReadAck = 9;     // read, acknowledge
inline constexpr std::uint8_t kReadLast = 17;   // read, no acknowledge, STOP
inline constexpr std::uint8_t kWriteParallel = 2;
inline constexpr std::uint8_t kReadParallel = 3;
inline constexpr std::uint8_t kReadFirmware = 4;
}  // namespace control

class Frame {
public:
    constexpr explicit Frame(std::span<std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    // Byte index of the control byte and of the data slot of pair k (from 1),
    // for a transaction whose first pair starts at byte `start`.
    static constexpr std::size_t controlIndex(std::size_t k, std::size_t start = 1) noexcept {
        return start + 2 * (k - 1);
    }
    static constexpr std::size_t dataIndex(std::size_t k, std::size_t start = 1) noexcept {
        return start + 2 * (k - 1) + 1;
    }
    // Byte index just past n pairs that start at `start`.
    static constexpr std::size_t endIndex(std::size_t n, std::size_t start = 1) noexcept {
        return start + 2 * n;
    }

    std::uint8_t header() const noexcept { return bytes_[0]; }
    void setHeader(std::uint8_t value) noexcept { bytes_[0] = value; }

    std::uint8_t pairCount() const noexcept { return bytes_[0] & 0x1F; }
    // Writes the pair count with the sequence bits clear, as a builder must.
    void setPairCount(std::size_t n) noexcept { bytes_[0] = static_cast<std::uint8_t>(n & 0x1F); }
    void addPairs(std::size_t n) noexcept { bytes_[0] = static_cast<std::uint8_t>(bytes_[0] + n); }

    std::uint8_t sequence() const noexcept { return bytes_[0] >> 5; }

    std::uint8_t control(std::size_t k, std::size_t start = 1) const noexcept {
        return bytes_[controlIndex(k, start)];
    }
    std::uint8_t data(std::size_t k, std::size_t start = 1) const noexcept {
        return bytes_[dataIndex(k, start)];
    }
    void setControl(std::size_t k, std::uint8_t value, std::size_t start = 1) noexcept {
        bytes_[controlIndex(k, start)] = value;
    }
    void setData(std::size_t k, std::uint8_t value, std::size_t start = 1) noexcept {
        bytes_[dataIndex(k, start)] = value;
    }
    // Both bytes of the pair in one store, the control byte first in memory.
    void setPair(std::size_t k, std::uint8_t ctl, std::uint8_t value,
                 std::size_t start = 1) noexcept {
        const auto pair = static_cast<std::uint16_t>(
            std::endian::native == std::endian::little ? ctl | value << 8 : value | ctl << 8);
        std::memcpy(&bytes_[controlIndex(k, start)], &pair, sizeof pair);
    }

    // Answer header bits.
    bool busy() const noexcept { return (bytes_[0] & 0x02) != 0; }
    bool success() const noexcept { return (bytes_[0] & 0x01) != 0; }

    // True when this answer is the awaited answer to the request stamped with
    // `sequence`: same sequence bits and busy clear. Success is not examined.
    bool answers(std::uint8_t sequence) const noexcept {
        return ((static_cast<unsigned>(sequence) << 5 ^ bytes_[0]) & 0xE0) == 0 && !busy();
    }

    std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::span<std::uint8_t> bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }

private:
    std::span<std::uint8_t> bytes_;
};

// A value read into the data slots of `count` consecutive pairs, the first
// slot at byte `first` of the answer, earliest byte in bits 0..7. Slots past
// the end of the answer count as 0.
constexpr std::uint32_t assembleValue(std::span<const std::uint8_t> answer, std::size_t first,
                                      std::size_t count) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        const std::size_t at = first + 2 * i;
        if (at < answer.size()) value |= static_cast<std::uint32_t>(answer[at]) << (8 * i);
    }
    return value;
}

}  // namespace Korvane::Ravlon
