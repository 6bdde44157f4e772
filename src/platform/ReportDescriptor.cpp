// Report lengths from a HID report descriptor.
//
// A descriptor is a sequence of items. A short item is a prefix byte (bits
// 0..1 data size code 0/1/2/4 bytes, bits 2..3 type, bits 4..7 tag) and its
// little-endian data; a long item starts with 0xFE, a data size byte and a tag
// byte. Only the global items that shape a report (Report Size, Report ID,
// Report Count, Push, Pop) and the main items Input and Output matter here.
#include "platform/ReportDescriptor.h"

#include <algorithm>
#include <array>

namespace Korvane::Ravlon::platform {

namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;

constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;

constexpr std::size_t kReportIds = 256;
constexpr std::size_t kMaxPushDepth = 16;
// The largest report the kernel's HID core passes on.
constexpr std::uint64_t kMaxReportBytes = 16384;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

struct Item {
    std::uint8_t type;
    std::uint8_t tag;
    std::uint32_t data;
    std::size_t length;  // bytes the item occupies, prefix included
};

// Reads the item at `at`; empty when it runs past the end of the descriptor.
std::optional<Item> itemAt(std::span<const std::uint8_t> d, std::size_t at) {
    const std::uint8_t prefix = d[at];
    if (prefix == kLongItemPrefix) {
        if (at + 2 >= d.size()) return std::nullopt;
        const std::size_t length = 3 + std::size_t{d[at + 1]};
        if (at + length > d.size()) return std::nullopt;
        return Item{0xFF, 0xFF, 0, length};  // carries nothing that shapes a report
    }
    static constexpr std::array<std::size_t, 4> kDataSizes{0, 1, 2, 4};
    const std::size_t size = kDataSizes[prefix & 3];
    if (at + 1 + size > d.size()) return std::nullopt;
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < size; ++i) data |= std::uint32_t{d[at + 1 + i]} << (8 * i);
    return Item{static_cast<std::uint8_t>((prefix >> 2) & 3),
                static_cast<std::uint8_t>(prefix >> 4), data, 1 + size};
}

class LayoutBuilder {
public:
    // False when the item makes the descriptor unusable.
    bool apply(const Item& item) {
        if (item.type == kTypeGlobal) return applyGlobal(item);
        if (item.type == kTypeMain && (item.tag == kMainInput || item.tag == kMainOutput)) {
            auto& bits = item.tag == kMainInput ? inputBits_ : outputBits_;
            bits[state_.reportId] +=
                std::uint64_t{state_.reportSize} * std::uint64_t{state_.reportCount};
            return bits[state_.reportId] <= kMaxReportBytes * 8;
        }
        return true;
    }

    std::optional<ReportLayout> layout() const {
        const std::uint64_t input = longestBytes(inputBits_);
        const std::uint64_t output = longestBytes(outputBits_);
        if (input == 0 || output == 0) return std::nullopt;
        return ReportLayout{static_cast<std::uint32_t>(input + 1),
                            static_cast<std::uint32_t>(output + 1), numbered_};
    }

private:
    bool applyGlobal(const Item& item) {
        switch (item.tag) {
            case kGlobalReportSize: state_.reportSize = item.data; return true;
            case kGlobalReportCount: state_.reportCount = item.data; return true;
            case kGlobalReportId:
                // Report id 0 is reserved for "no numbered reports".
                if (item.data == 0 || item.data >= kReportIds) return false;
                state_.reportId = item.data;
                numbered_ = true;
                return true;
            case kGlobalPush:
                if (depth_ == kMaxPushDepth) return false;
                stack_[depth_++] = state_;
                return true;
            case kGlobalPop:
                if (depth_ == 0) return false;
                state_ = stack_[--depth_];
                return true;
            default: return true;
        }
    }

    static std::uint64_t longestBytes(const std::array<std::uint64_t, kReportIds>& bits) {
        const std::uint64_t most = *std::max_element(bits.begin(), bits.end());
        return (most + 7) / 8;
    }

    GlobalState state_;
    std::array<GlobalState, kMaxPushDepth> stack_{};
    std::size_t depth_ = 0;
    bool numbered_ = false;
    std::array<std::uint64_t, kReportIds> inputBits_{};
    std::array<std::uint64_t, kReportIds> outputBits_{};
};

}  // namespace

std::optional<ReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    LayoutBuilder builder;
    for (std::size_t at = 0; at < descriptor.size();) {
        const auto item = itemAt(descriptor, at);
        if (!item || !builder.apply(*item)) return std::nullopt;
        at += item->length;
    }
    return builder.layout();
}

}  // namespace Korvane::Ravlon::platform
