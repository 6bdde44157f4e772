// A USB access layer whose every answer is chosen by the fuzzer.
//
// Opens succeed as the input says; each write reports a count and a result
// taken from the input, and each read delivers bytes, a count and a result
// taken from it: a well-formed answer with fuzzed data slots, a busy or stale
// answer, raw bytes, and counts that are short, long, zero or absurd. Once the
// input is used up every read answers the last frame well, so that every
// exchange ends quickly. It never writes past the length a caller passes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon::fuzzing {

class FuzzedUsbIo : public UsbIoForwarding<FuzzedUsbIo> {
public:
    explicit FuzzedUsbIo(FuzzedDataProvider& input);

private:
    friend UsbIoForwarding<FuzzedUsbIo>;

    bool findAdapter(AdapterKind kind, DevicePath path);
    // Fails now and then, as the input says.
    std::int32_t openPipe(std::string_view path, UsbPipe pipe);
    std::optional<ReportLengths> reportLengths(std::intptr_t) const {
        return ReportLengths{inLength_, outLength_};
    }
    std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                       std::uint32_t& written);
    std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer, std::uint32_t& count);

    // Fills `frame` (the answer without report id) from the last request.
    void wellFormedAnswer(std::uint8_t* frame, std::size_t size, bool fuzzedSlots);
    std::uint32_t fuzzedCount(std::uint32_t length);

    FuzzedDataProvider& input_;
    bool hid_ = true;
    bool legacy_ = true;
    std::uint32_t inLength_ = 65;
    std::uint32_t outLength_ = 65;
    bool lastWasHid_ = true;
    std::array<std::uint8_t, 64> request_{};  // the last frame written
};

// A byte array with guard bytes on both sides, for the arrays handed to the
// library: a write past either end shows as a changed guard.
template <class T>
class Guarded {
public:
    static constexpr std::size_t kGuard = 16;
    static constexpr T kPattern = static_cast<T>(0xA5A5A5A5u);

    explicit Guarded(std::size_t size, T fill = T{})
        : bytes_(size + 2 * kGuard, kPattern), size_(size) {
        for (std::size_t i = 0; i < size; ++i) bytes_[kGuard + i] = fill;
    }
    T* data() { return bytes_.data() + kGuard; }
    std::size_t size() const { return size_; }
    std::span<T> span() { return {data(), size_}; }
    bool intact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kPattern || bytes_[kGuard + size_ + i] != kPattern) return false;
        }
        return true;
    }

private:
    std::vector<T> bytes_;
    std::size_t size_;
};

// Sends standard output and the trace output nowhere: the page scan and the
// queue reset write lines the fuzzer has no use for.
void silenceOutput();
std::ostream& quietStream();

// RAVLON_FUZZ_TRACE set: the programs name each step on standard error,
// for replaying a finding.
bool tracing();

// Stops the program with a message naming the broken invariant, so that the
// fuzzer records the input.
[[noreturn]] void violated(const char* what, const char* operation);

}  // namespace Korvane::Ravlon::fuzzing
