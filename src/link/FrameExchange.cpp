// The frame exchange: the one path from the builders to the adapter.
//
// Each exchange stamps the request's header with a 3-bit sequence number,
// sends it, and polls for the answer that echoes that number with its busy bit
// clear, at most 128 reads. The HID form moves 64-byte frames in reports and
// reads without pausing; the legacy form moves 8-byte frames through the pipes
// and paces its polling.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/Frame.h"
#include "base/Pause.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {

constexpr int kMaxReads = 128;
constexpr std::size_t kLegacyBufferSize = 256;
constexpr std::int32_t kLegacyPauseAfterWrite = 2;
constexpr std::int32_t kLegacyPauseAfterRead = 5;

// Process-wide sequence counters, one per form. Only the low 3 bits are used,
// so wrap-around is harmless. Every exchange runs under one of the library's
// locks; atomics keep misuse by unserialised direct callers well-defined.
std::atomic<std::int8_t> hidCounter{0};
std::atomic<std::int8_t> legacyCounter{0};

std::uint8_t sequenceOf(const std::atomic<std::int8_t>& counter) {
    return static_cast<std::uint8_t>(counter.load(std::memory_order_relaxed) & 7);
}

void raise(std::atomic<std::int8_t>& counter) {
    counter.store(static_cast<std::int8_t>(counter.load(std::memory_order_relaxed) + 1),
                  std::memory_order_relaxed);
}

// Opcodes (control bits 0..2) that bring bytes back in the answer.
constexpr std::uint8_t kOpcodeMask = 0x07;
constexpr std::uint8_t kOpReadBus = control::kReadAck & kOpcodeMask;
constexpr std::uint8_t kOpReadParallel = control::kReadParallel;
constexpr std::uint8_t kOpReadFirmware = control::kReadFirmware;

// Bytes of a legacy answer that its caller takes: the header and the data
// slot of every pair that reads, and for the parallel-port read also the low
// byte after its pair. A written byte only comes back as its echo, so the
// answer to a request that reads nothing is complete with its header.
std::size_t legacyAnswerLength(std::span<std::uint8_t> request, std::size_t room) {
    const Frame frame(request.first(kLegacyFrameSize));
    std::size_t end = 1;
    for (std::size_t k = 1; k <= frame.pairCount() && Frame::dataIndex(k) < kLegacyFrameSize; ++k) {
        const std::uint8_t opcode = frame.control(k) & kOpcodeMask;
        if (opcode == kOpReadBus || opcode == kOpReadFirmware) {
            end = std::max(end, Frame::dataIndex(k) + 1);
        } else if (opcode == kOpReadParallel) {
            end = std::max(end, Frame::dataIndex(k) + 2);
        }
    }
    return std::min({kLegacyFrameSize, room, end});
}

// Adds the sequence number into the header byte, in the caller's array.
void stamp(std::span<std::uint8_t> out, std::uint8_t sequence) {
    out[0] = static_cast<std::uint8_t>(out[0] + sequence * 32);
}

// Raises the counter once on whichever way the exchange leaves.
class CounterRaise {
public:
    explicit CounterRaise(std::atomic<std::int8_t>& counter) : counter_(counter) {}
    ~CounterRaise() { raise(counter_); }
    CounterRaise(const CounterRaise&) = delete;
    CounterRaise& operator=(const CounterRaise&) = delete;

private:
    std::atomic<std::int8_t>& counter_;
};

}  // namespace

Status Link::exchange(std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
    return hid_ ? exchangeHid(out, in) : exchangeLegacy(out, in);
}

Status Link::exchangeHid(std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
    CounterRaise raiseOnExit(hidCounter);
    const std::uint32_t writeLength = outReportLength_;
    const std::uint32_t readLength = inReportLength_;
    // Report lengths outside 1..66 (a layer that filled in nothing, or one
    // that overstates them) cannot be served by the report buffers.
    const auto fits = [](std::uint32_t n) { return n >= 1 && n <= kHidReportSize; };
    if (!usb_ || out.size() < kHidFrameSize || in.size() < kHidFrameSize || !fits(writeLength) ||
        !fits(readLength)) {
        return Failed;
    }

    const std::uint8_t sequence = sequenceOf(hidCounter);
    stamp(out, sequence);
    std::array<std::uint8_t, kHidReportSize> request{};
    std::array<std::uint8_t, kHidReportSize> answer{};
    std::copy_n(out.begin(), kHidFrameSize, request.begin() + 1);

    // A transfer that reports failure (0) or moves fewer bytes than the
    // report fails the exchange.
    std::uint32_t written = 0;
    const std::int32_t sent =
        usb_->WriteUsbFile(writeHandle_, request.data(), writeLength, &written, 0);
    if (sent == 0 || written != writeLength) return Failed;

    const Frame reply(in);
    for (int reads = 0; reads < kMaxReads; ++reads) {
        std::uint32_t count = 0;
        const std::int32_t received =
            usb_->ReadUsbFile(readHandle_, answer.data(), readLength, &count, 0);
        if (received == 0 || count != readLength) return Failed;
        std::copy_n(answer.begin() + 1, kHidFrameSize, in.begin());
        if (reply.answers(sequence)) return reply.success() ? Successful : Failed;
    }
    return Timeout;
}

Status Link::exchangeLegacy(std::span<std::uint8_t> out, std::span<std::uint8_t> in) {
    CounterRaise raiseOnExit(legacyCounter);
    if (!usb_ || out.empty() || in.empty()) return Failed;

    const std::uint8_t sequence = sequenceOf(legacyCounter);
    stamp(out, sequence);
    std::array<std::uint8_t, kLegacyBufferSize> exchange{};
    std::copy_n(out.begin(), std::min(out.size(), exchange.size()), exchange.begin());

    // The legacy write's result and count are not examined: whether the
    // frame arrived shows only in its answer, which a lost write never gets
    // (the exchange then ends with Timeout, as for a silent adapter).
    std::uint32_t written = 0;
    (void)usb_->WriteUsbFile(writeHandle_, exchange.data(), kLegacyFrameSize, &written, 0);
    pauseMilliseconds(kLegacyPauseAfterWrite);

    // Until the awaited answer begins, each read lands at the front of
    // in. The pipe may hand an answer over in pieces; its later pieces
    // go after the bytes already gathered, until the bytes the request reads
    // are in. An answer that reports failure carries nothing more to wait for.
    const Frame reply(in);
    const std::size_t needed = legacyAnswerLength(exchange, in.size());
    std::size_t gathered = 0;
    const auto complete = [&] { return gathered > 0 && (gathered >= needed || !reply.success()); };
    for (int reads = 0; reads < kMaxReads && !complete(); ++reads) {
        // A read that reports failure (0) delivered nothing, whatever its count.
        std::uint32_t count = 0;
        if (usb_->ReadUsbFile(readHandle_, exchange.data(), kLegacyFrameSize, &count, 0) == 0)
            count = 0;
        const std::size_t delivered =
            std::min<std::size_t>({count, kLegacyFrameSize, in.size() - gathered});
        std::copy_n(exchange.begin(), delivered, in.begin() + gathered);
        if (gathered > 0) {
            gathered += delivered;  // a later piece of the awaited answer
        } else if (delivered > 0 && reply.answers(sequence)) {
            gathered = delivered;  // an empty read is no answer, whatever in held
        }
        pauseMilliseconds(kLegacyPauseAfterRead);
    }
    // No answer, or one whose meaningful bytes never all arrived.
    if (!complete()) return Timeout;
    return reply.success() ? Successful : Failed;
}

}  // namespace Korvane::Ravlon::internal
