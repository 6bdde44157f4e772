/*
 * Plays a USB adapter whose presence, report lengths, transfer results and answers are drawn from
 * one fuzzer input. The constructor fixes the adapters and lengths for the whole run, openPipe
 * hands out made-up handles, and write and read tell HID from legacy by those handles. write keeps
 * its frame in request_ and read builds most answers from it, so an answer follows the last write
 * whichever pipe carried it. The free functions silence output and stop the program on a broken
 * invariant.
 */
#include "FuzzedUsbIo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ravlon/Trace.h"

namespace Korvane::Ravlon::fuzzing {

namespace {

constexpr std::intptr_t kHidRead = 11;
constexpr std::intptr_t kHidWrite = 12;
constexpr std::intptr_t kLegacyRead = 21;
constexpr std::intptr_t kLegacyWrite = 22;
constexpr char kHidPath[] = "fuzz-hid";
constexpr char kLegacyPath[] = "fuzz-legacy";

// What one read delivers.
enum class Answer : std::uint8_t {
    WellFormed,
    FuzzedSlots,
    Busy,
    Stale,
    Raw,
    Nothing,
    // ConsumeEnum draws from 0 up to kMaxValue, so this must name the last enumerator or later
    // ones are never drawn.
    kMaxValue = Nothing
};

}  // namespace

// A stream without a buffer drops what is written to it. It is static because setTraceStream
// receives its address.
std::ostream& quietStream() {
    static std::ostream quiet(nullptr);
    return quiet;
}

bool tracing() {
    static const bool on = std::getenv("RAVLON_FUZZ_TRACE") != nullptr;
    return on;
}

void silenceOutput() {
    std::cout.rdbuf(nullptr);
    setTraceStream(&quietStream());
}

void violated(const char* what, const char* operation) {
    std::fprintf(stderr, "invariant broken: %s (operation %s)\n", what, operation);
    std::abort();
}

// The order of these draws is part of the input format: moving one changes what a saved input
// means. An empty input gives no adapter at all, since each draw then yields its lower bound.
FuzzedUsbIo::FuzzedUsbIo(FuzzedDataProvider& input) : input_(input) {
    hid_ = input_.ConsumeIntegralInRange<int>(0, 3) != 0;
    legacy_ = input_.ConsumeBool();
    // Mostly the real lengths (65, 66), sometimes any length at all.
    const auto pick = [this] {
        switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: return input_.ConsumeIntegral<std::uint32_t>();
            case 1: return input_.ConsumeIntegralInRange<std::uint32_t>(0, 80);
            case 2: return 66u;
            default: return 65u;
        }
    };
    inLength_ = pick();
    outLength_ = pick();
}

bool FuzzedUsbIo::findAdapter(AdapterKind kind, DevicePath path) {
    const bool hid = kind == AdapterKind::Hid;
    if (!(hid ? hid_ : legacy_)) return false;
    writePath(path, hid ? kHidPath : kLegacyPath);
    return true;
}

std::int32_t FuzzedUsbIo::openPipe(std::string_view path, UsbPipe pipe) {
    const bool answers = pipe == UsbPipe::Answers;
    if (input_.ConsumeIntegralInRange<int>(0, 15) == 0) return -1;
    if (path == kHidPath) return static_cast<std::int32_t>(answers ? kHidRead : kHidWrite);
    return static_cast<std::int32_t>(answers ? kLegacyRead : kLegacyWrite);
}

std::int32_t FuzzedUsbIo::write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                                std::uint32_t& written) {
    const std::uint8_t* buffer = bytes.data();
    const auto length = static_cast<std::uint32_t>(bytes.size());
    lastWasHid_ = handle == kHidWrite;
    // A real layer sends all `length` bytes: touch each, so that a length
    // beyond the caller's buffer shows as an overread.
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < length && i < (1u << 16); ++i)
        sink = static_cast<std::uint8_t>(sink ^ buffer[i]);
    request_.fill(0);
    // HID reports carry the report id first; legacy frames are 8 bytes.
    const std::size_t skip = lastWasHid_ ? 1 : 0;
    for (std::size_t i = 0; i < request_.size() && i + skip < length; ++i)
        request_[i] = buffer[i + skip];
    // On a used-up input fuzzedCount would draw case 0 and report 0 bytes, so the full length is
    // reported directly.
    written = input_.remaining_bytes() == 0 ? length : fuzzedCount(length);
    return input_.ConsumeIntegral<std::int32_t>();
}

std::int32_t FuzzedUsbIo::read(std::intptr_t handle, std::span<std::uint8_t> into,
                               std::uint32_t& count) {
    std::uint8_t* buffer = into.data();
    const auto length = static_cast<std::uint32_t>(into.size());
    const bool hid = handle == kHidRead;
    const std::size_t skip = hid ? 1 : 0;
    std::array<std::uint8_t, 64> frame{};
    const auto answer =
        input_.remaining_bytes() == 0 ? Answer::WellFormed : input_.ConsumeEnum<Answer>();
    const std::uint8_t header = request_[0];
    switch (answer) {
        case Answer::WellFormed: wellFormedAnswer(frame.data(), frame.size(), false); break;
        case Answer::FuzzedSlots: wellFormedAnswer(frame.data(), frame.size(), true); break;
        // Keeps the top three bits of the request's first byte and puts 2 in the low five: 0x45
        // becomes 0x42.
        case Answer::Busy: frame[0] = static_cast<std::uint8_t>((header & 0xE0) | 0x02); break;
        case Answer::Stale:
            // Adding 0xE0 and cutting to a byte lowers the top three bits by one, wrapping at
            // zero: 0x45 gives 0x21 and 0x05 gives 0xE1.
            frame[0] = static_cast<std::uint8_t>(((header & 0xE0) + 0xE0) | 0x01);
            break;
        case Answer::Raw: {
            const auto raw = input_.ConsumeBytes<std::uint8_t>(frame.size());
            std::copy(raw.begin(), raw.end(), frame.begin());
            break;
        }
        case Answer::Nothing: break;
    }
    // The bytes delivered, never more than the caller's length.
    const std::size_t room = hid ? 65 : 8;
    const std::size_t deliver = std::min<std::size_t>(length, room);
    if (hid && deliver > 0) buffer[0] = 0;
    for (std::size_t i = skip; i < deliver; ++i) buffer[i] = frame[i - skip];
    // A legacy read that answers Nothing leaves count as the caller set it; a HID read sets it
    // every time.
    if (answer != Answer::Nothing || hid) {
        count = input_.remaining_bytes() == 0
                    ? static_cast<std::uint32_t>(hid ? length : deliver)
                    : fuzzedCount(hid ? length : static_cast<std::uint32_t>(deliver));
    }
    return input_.ConsumeIntegral<std::int32_t>();
}

// Echoes the request, then fills data. The low five bits of its first byte give the number of
// pairs, and pair k sits in bytes 2k-1 and 2k; only pairs whose first byte ends in binary 001 get
// data. A first byte of 0x42 becomes 0x41, and bytes 2 and 4 are candidates. size must not exceed
// the 64 bytes of request_.
void FuzzedUsbIo::wellFormedAnswer(std::uint8_t* frame, std::size_t size, bool fuzzedSlots) {
    std::memcpy(frame, request_.data(), size);
    frame[0] = static_cast<std::uint8_t>((request_[0] & 0xE0) | 0x01);
    if (fuzzedSlots && input_.ConsumeIntegralInRange<int>(0, 7) == 0) frame[0] &= 0xFE;
    const std::size_t pairs = request_[0] & 0x1F;
    for (std::size_t k = 1; k <= pairs && 2 * k < size; ++k) {
        const bool readPair = (request_[2 * k - 1] & 0x07) == 1;
        if (readPair) frame[2 * k] = fuzzedSlots ? input_.ConsumeIntegral<std::uint8_t>() : 0;
    }
}

// Six draws in ten report the true length.
std::uint32_t FuzzedUsbIo::fuzzedCount(std::uint32_t length) {
    switch (input_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return input_.ConsumeIntegralInRange<std::uint32_t>(0, length);         // short
        case 1: return length + input_.ConsumeIntegralInRange<std::uint32_t>(1, 1000);  // long
        case 2: return 0;
        case 3: return 0xFFFFFFFFu;  // a negative count
        default: return length;
    }
}

}  // namespace Korvane::Ravlon::fuzzing
