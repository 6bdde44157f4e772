// Drives a SimulatedAdapter directly through its USB layer with hand-written
// frames, the way an adapter's host would, without the library's builders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::testing {

// A (control, data) pair as written in a request frame.
using Pair = std::pair<std::uint8_t, std::uint8_t>;

// Control bytes, spelled out here rather than taken from the library.
inline constexpr std::uint8_t W = 0x00;    // write byte
inline constexpr std::uint8_t SW = 0x08;   // START, write byte
inline constexpr std::uint8_t WP = 0x10;   // write byte, STOP
inline constexpr std::uint8_t SWP = 0x18;  // START, write byte, STOP
inline constexpr std::uint8_t RA = 0x09;   // read byte, ACK
inline constexpr std::uint8_t RN = 0x01;   // read byte, NACK
inline constexpr std::uint8_t RNP = 0x11;  // read byte, NACK, STOP

// Frame bytes: header (pair count + sequence * 32), then the pairs.
inline std::vector<std::uint8_t> frameOf(const std::vector<Pair>& pairs, std::uint8_t seq = 0) {
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(pairs.size() + seq * 32)};
    for (const auto& [c, d] : pairs) {
        f.push_back(c);
        f.push_back(d);
    }
    return f;
}
inline std::vector<std::uint8_t> frameOf(std::initializer_list<Pair> pairs, std::uint8_t seq = 0) {
    return frameOf(std::vector<Pair>(pairs), seq);
}

// One whole write transaction: START, address, the bytes, STOP.
inline std::vector<std::uint8_t> writeTransaction(std::uint8_t address,
                                                  const std::vector<std::uint8_t>& bytes) {
    std::vector<Pair> pairs{{SW, address}};
    for (const std::uint8_t b : bytes) pairs.emplace_back(W, b);
    pairs.back().first |= WP;
    return frameOf(pairs);
}

// One whole read transaction: START, address, the command bytes (none for a
// Receive Byte), repeated START, read address, `n` bytes read, STOP.
inline std::vector<std::uint8_t> readTransaction(std::uint8_t address,
                                                 const std::vector<std::uint8_t>& command,
                                                 std::size_t n) {
    std::vector<Pair> pairs;
    if (!command.empty()) {
        pairs.emplace_back(SW, address);
        for (const std::uint8_t b : command) pairs.emplace_back(W, b);
    }
    pairs.emplace_back(SW, static_cast<std::uint8_t>(address | 1));
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(i + 1 < n ? RA : RNP, 0);
    return frameOf(pairs);
}

class SimDriver {
public:
    explicit SimDriver(SimulatedAdapter& sim, bool hid = true) : sim_(sim), hid_(hid) {
        char path[UsbIo::kDevicePathSize] = {};
        const bool found = hid ? sim.OpenUsbDeviceHID(path) : sim.OpenUsbDevice(path);
        if (found) {
            read_ = sim.OpenUsbFile(path, "PIPE00");
            write_ = sim.OpenUsbFile(path, "PIPE01");
        }
        std::uint32_t in = 0;
        std::uint32_t out = 0;
        sim.GetReportBufLen(read_, &in, &out);
        reportLength_ = hid ? in : 8;
    }

    bool opened() const { return read_ != -1 && write_ != -1; }
    std::intptr_t readHandle() const { return read_; }
    std::intptr_t writeHandle() const { return write_; }
    std::uint32_t reportLength() const { return reportLength_; }

    // Writes a frame (HID: in a report behind report id 0); returns the count
    // written.
    std::uint32_t send(const std::vector<std::uint8_t>& frame) {
        std::vector<std::uint8_t> bytes;
        if (hid_) {
            bytes.assign(reportLength_, 0);
            for (std::size_t i = 0; i < frame.size() && i + 1 < bytes.size(); ++i)
                bytes[i + 1] = frame[i];
        } else {
            bytes.assign(8, 0);
            for (std::size_t i = 0; i < frame.size() && i < 8; ++i) bytes[i] = frame[i];
        }
        std::uint32_t written = 0;
        sim_.WriteUsbFile(write_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written,
                          0);
        return written;
    }

    // One read: the bytes delivered (HID: the whole report, id included).
    std::vector<std::uint8_t> receive(std::uint32_t length = 0) {
        std::vector<std::uint8_t> buffer(length ? length : reportLength_, 0xCC);
        std::uint32_t count = 0;
        sim_.ReadUsbFile(read_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &count,
                         0);
        buffer.resize(count);
        return buffer;
    }

    // Sends a frame and returns its answer frame (HID: without the report id).
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& frame) {
        send(frame);
        auto answer = receive();
        if (hid_ && !answer.empty()) answer.erase(answer.begin());
        return answer;
    }

private:
    SimulatedAdapter& sim_;
    bool hid_;
    std::intptr_t read_ = -1;
    std::intptr_t write_ = -1;
    std::uint32_t reportLength_ = 0;
};

// Data slot of pair k (from 1) in an answer frame.
inline std::uint8_t slot(const std::vector<std::uint8_t>& answer, std::size_t k) {
    return answer.at(2 * k);
}

// The last n data slots of an answer to a frame of `pairs` pairs: the bytes
// a read transaction read.
inline std::vector<std::uint8_t> lastSlots(const std::vector<std::uint8_t>& answer,
                                           std::size_t pairs, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = pairs - n + 1; k <= pairs; ++k) bytes.push_back(slot(answer, k));
    return bytes;
}

}  // namespace Korvane::Ravlon::testing
