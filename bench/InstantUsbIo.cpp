#include "InstantUsbIo.h"

#include <algorithm>
#include <cstring>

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

constexpr std::array<std::uint8_t, 256> makeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
        table[i] = static_cast<std::uint8_t>(crc);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kCrc8 = makeCrc8Table();

}  // namespace

bool InstantUsbIo::OpenUsbDeviceHID(char* devicePath) {
    std::memcpy(devicePath, kDevicePath, sizeof kDevicePath);
    return true;
}

bool InstantUsbIo::OpenUsbDevice(char*) { return false; }

std::int32_t InstantUsbIo::OpenUsbFile(const char*, const char* pipeName) {
    return std::strcmp(pipeName, "PIPE00") == 0 ? kReadHandle : kWriteHandle;
}

void InstantUsbIo::GetReportBufLen(std::intptr_t, std::uint32_t* inLength,
                                   std::uint32_t* outLength) {
    *inLength = kReportLength;
    *outLength = kReportLength;
}

std::int32_t InstantUsbIo::WriteUsbFile(std::intptr_t, const std::uint8_t* buffer,
                                        std::uint32_t length, std::uint32_t* written,
                                        std::intptr_t) {
    ++exchanges_;
    *written = length;
    if (length <= kFrameStart) return 1;  // no frame byte to answer
    if (length != kReportLength) {
        // Only the library's own report length is answered quickly.
        const std::size_t n = std::min<std::size_t>(length, kReportSize);
        request_.fill(0);
        std::memcpy(request_.data(), buffer, n);
        answerPairs();
    } else if (!samePairs(buffer)) {
        std::memcpy(request_.data(), buffer, kReportLength);
        answerPairs();
    }
    request_[kFrameStart] = buffer[kFrameStart];
    answer_[kFrameStart] =
        static_cast<std::uint8_t>((request_[kFrameStart] & kSequenceBits) | kSuccess);
    return 1;
}

// The sequence bits change every frame; the answer's pairs need rebuilding
// only when the pair count or the pairs differ from the last frame's.
bool InstantUsbIo::samePairs(const std::uint8_t* report) const {
    constexpr std::size_t kPairsStart = kFrameStart + 1;
    return ((report[kFrameStart] ^ request_[kFrameStart]) & kPairCountBits) == 0 &&
           std::memcmp(request_.data() + kPairsStart, report + kPairsStart,
                       kReportLength - kPairsStart) == 0;
}

std::int32_t InstantUsbIo::ReadUsbFile(std::intptr_t, std::uint8_t* buffer, std::uint32_t length,
                                       std::uint32_t* read, std::intptr_t) {
    if (length == kReportLength) {
        std::memcpy(buffer, answer_.data(), kReportLength);
    } else {
        std::memcpy(buffer, answer_.data(), std::min<std::size_t>(length, kReportSize));
    }
    *read = length;
    return 1;
}

void InstantUsbIo::CloseUsbDevice(std::intptr_t) {}

// Echoes the pairs and fills the data slots of the read pairs.
void InstantUsbIo::answerPairs() {
    answer_ = request_;
    const std::size_t pairs =
        std::min<std::size_t>(request_[kFrameStart] & kPairCountBits, kMaxPairs);
    std::uint8_t crc = 0;
    for (std::size_t k = 1; k <= pairs; ++k) {
        const std::size_t control = kFrameStart + 2 * k - 1;
        std::uint8_t& slot = answer_[control + 1];
        if ((answer_[control] & kOpcodeBits) == kOpReadI2c) slot = crc;
        crc = kCrc8[crc ^ slot];
    }
}

}  // namespace Korvane::Ravlon::bench
