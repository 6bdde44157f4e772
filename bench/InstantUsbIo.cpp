/*
 * Answers request reports from memory, with no device behind them. A write looks for a kept
 * exchange with the same pairs, builds one if there is none, makes it current and stamps its
 * header; a read copies out the current answer. Every read therefore belongs to the last write,
 * whatever handle is passed. The entries and the current index are shared without a lock, so a
 * write and its read must not be interleaved with another exchange on the same object.
 */
#include "InstantUsbIo.h"
#include "ravlon/PacketErrorCode.h"

#include <algorithm>
#include <cstring>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::intptr_t kReadHandle = 1;   // "PIPE00"
constexpr std::intptr_t kWriteHandle = 2;  // "PIPE01"
constexpr char kDevicePath[] = "instant-adapter";
constexpr std::uint8_t kSuccess = 0x01;
constexpr std::uint8_t kSequenceBits = 0xE0;
constexpr std::uint8_t kPairCountBits = 0x1F;
constexpr std::uint8_t kOpcodeBits = 0x07;
constexpr std::uint8_t kOpReadI2c = 1;
constexpr std::size_t kMaxPairs = 31;
// Report byte of frame byte i: the report id comes first.
constexpr std::size_t kFrameStart = 1;

}  // namespace

bool InstantUsbIo::findAdapter(AdapterKind kind, DevicePath path) {
    if (kind != AdapterKind::Hid) return false;
    writePath(path, kDevicePath);
    return true;
}

std::vector<AdapterInfo> InstantUsbIo::adapters() {
    AdapterInfo info;
    info.path = kDevicePath;
    info.serialNumber = "bench-instant";
    info.sharedAcrossProcesses = shared_;
    return {info};
}

std::int32_t InstantUsbIo::write(std::intptr_t, std::span<const std::uint8_t> report,
                                 std::uint32_t& written) {
    ++exchanges_;
    const auto length = static_cast<std::uint32_t>(report.size());
    const std::uint8_t* buffer = report.data();
    written = length;
    // The frame is already counted here, but the current entry stays, so a following read repeats
    // the previous answer.
    if (length <= kFrameStart) return 1;  // no frame byte to answer
    if (length != kReportLength) {
        // Only the library's own report length is answered quickly.
        current_ = takeOldest();
        Exchange& e = recent_[current_];
        // The entry is being reused: without the clearing, bytes of its former request would
        // remain behind a short report and be taken for pairs.
        e.request.fill(0);
        std::memcpy(e.request.data(), buffer, std::min<std::size_t>(length, kReportSize));
        answerPairs(e);
    } else {
        current_ = entryFor(buffer);
    }
    Exchange& e = recent_[current_];
    // A matching entry still holds the sequence bits of an earlier frame, so the header is renewed
    // on every write. Request header 0x65 (sequence 3, 5 pairs) gives answer header 0x61.
    e.request[kFrameStart] = buffer[kFrameStart];
    e.answer[kFrameStart] =
        static_cast<std::uint8_t>((e.request[kFrameStart] & kSequenceBits) | kSuccess);
    return 1;
}

std::size_t InstantUsbIo::entryFor(const std::uint8_t* report) {
    // Trying the current entry first makes a repeated frame cost a single comparison.
    if (samePairs(recent_[current_], report)) return current_;
    for (std::size_t k = 0; k < kEntries; ++k) {
        if (k != current_ && samePairs(recent_[k], report)) return k;
    }
    const std::size_t entry = takeOldest();
    std::memcpy(recent_[entry].request.data(), report, kReportLength);
    answerPairs(recent_[entry]);
    return entry;
}

// Entries are replaced in the order 0, 1, 2, 3, 0; finding a match does not make an entry younger.
std::size_t InstantUsbIo::takeOldest() noexcept {
    const std::size_t entry = oldest_;
    oldest_ = (oldest_ + 1) % kEntries;
    return entry;
}

// The sequence bits change every frame; the answer's pairs need rebuilding
// only when the pair count or the pairs differ from the entry's.
bool InstantUsbIo::samePairs(const Exchange& e, const std::uint8_t* report) {
    constexpr std::size_t kPairsStart = kFrameStart + 1;
    // Headers 0x25 and 0x45 differ only in sequence bits, so they match. The comparison covers the
    // whole rest of the frame, so different bytes after the last pair also count as a miss.
    return ((report[kFrameStart] ^ e.request[kFrameStart]) & kPairCountBits) == 0 &&
           std::memcmp(e.request.data() + kPairsStart, report + kPairsStart,
                       kReportLength - kPairsStart) == 0;
}

std::int32_t InstantUsbIo::read(std::intptr_t, std::span<std::uint8_t> into, std::uint32_t& count) {
    const auto& answer = recent_[current_].answer;
    const auto length = static_cast<std::uint32_t>(into.size());
    std::uint8_t* buffer = into.data();
    count = length;
    if (length == kReportLength) {
        std::memcpy(buffer, answer.data(), kReportLength);
    } else {
        std::memcpy(buffer, answer.data(), std::min<std::size_t>(length, kReportSize));
    }
    return 1;
}

// Echoes the pairs and fills the data slots of the read pairs.
void InstantUsbIo::answerPairs(Exchange& e) {
    e.answer = e.request;
    const std::size_t pairs =
        std::min<std::size_t>(e.request[kFrameStart] & kPairCountBits, kMaxPairs);
    std::uint8_t crc = 0;
    for (std::size_t k = 1; k <= pairs; ++k) {
        // Pair 1 has its control byte at report byte 2 and its data at 3; pair 3 has them at 6 and
        // 7.
        const std::size_t control = kFrameStart + 2 * k - 1;
        std::uint8_t& slot = e.answer[control + 1];
        // The slot must be filled before the CRC moves on, since it takes the CRC of the slots
        // before it. Only the low three bits select a read, so controls 9 and 17 both count as
        // one.
        if ((e.answer[control] & kOpcodeBits) == kOpReadI2c) slot = crc;
        crc = smbusPec({&slot, 1}, crc);
    }
}

}  // namespace Korvane::Ravlon::bench

// The header declares this instantiation extern, so the program needs this one definition to link.
template class Korvane::Ravlon::UsbIoForwarding<Korvane::Ravlon::bench::InstantUsbIo>;
