// An in-process HID adapter that answers every frame at once.
//
// It stands behind the UsbIo seam so that a benchmark times only the
// library's own work. A written request is answered by the next read: the
// header echoes the sequence bits with the success bit set and busy clear,
// every pair comes back, and the data slot of each read pair is filled. The
// byte it receives is the CRC-8 (polynomial 0x07) of the data slots before it
// in the frame, so the packet error code of a read that ends with one checks
// out. Answers to the last four distinct frames are kept, so that operations
// of one frame, of two alternating frames (a VOUT_MODE read, then the
// register) or of the three shapes of a long block read (the head, full
// frames of reads, the last frame) cost the adapter the same small share per
// frame; an answer is rebuilt only for pairs it has not seen lately. Nothing
// is allocated per frame.
#pragma once

#include <array>
#include <cstdint>

#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon::bench {

class InstantUsbIo final : public UsbIoForwarding<InstantUsbIo> {
public:
    static constexpr std::uint32_t kReportLength = 65;  // report id and 64 frame bytes

    // Frames written so far: one per exchange.
    std::uint64_t exchanges() const noexcept { return exchanges_; }

    // Lists the adapter as one other processes can reach, with a serial
    // number, so that operations take its lock file as over real adapters.
    void setShared(bool shared) noexcept { shared_ = shared; }

private:
    friend UsbIoForwarding<InstantUsbIo>;

    // One HID adapter; its pipes are told apart by nothing but their handles.
    bool findAdapter(AdapterKind kind, DevicePath path);
    std::vector<AdapterInfo> adapters();
    std::int32_t openPipe(std::string_view, UsbPipe pipe) {
        return pipe == UsbPipe::Answers ? 1 : 2;
    }
    std::optional<ReportLengths> reportLengths(std::intptr_t) const {
        return ReportLengths{kReportLength, kReportLength};
    }
    std::int32_t write(std::intptr_t, std::span<const std::uint8_t> report, std::uint32_t& written);
    std::int32_t read(std::intptr_t, std::span<std::uint8_t> buffer, std::uint32_t& count);

    static constexpr std::size_t kReportSize = 66;

    struct Exchange {
        std::array<std::uint8_t, kReportSize> request{};
        std::array<std::uint8_t, kReportSize> answer{};
    };

    static bool samePairs(const Exchange& e, const std::uint8_t* report);
    static void answerPairs(Exchange& e);
    // The entry that holds the pairs of `report`, rebuilt in the entry
    // filled longest ago when none does.
    std::size_t entryFor(const std::uint8_t* report);
    // The entry to fill next: the one filled longest ago.
    std::size_t takeOldest() noexcept;

    static constexpr std::size_t kEntries = 4;
    std::array<Exchange, kEntries> recent_{};
    std::size_t current_ = 0;  // the entry of the last frame written
    std::size_t oldest_ = 0;   // the entry filled longest ago
    std::uint64_t exchanges_ = 0;
    bool shared_ = false;
};

}  // namespace Korvane::Ravlon::bench

// Instantiated beside the hooks, so that they inline into the operations.
extern template class Korvane::Ravlon::UsbIoForwarding<Korvane::Ravlon::bench::InstantUsbIo>;
