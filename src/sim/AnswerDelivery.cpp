// How answers come back through the read pipe: earlier answers and busy
// reports first when faults ask for them, then the answer itself; whole HID
// reports, or a legacy byte stream that may arrive in pieces.
#include <algorithm>

#include "sim/AnswerDelivery.h"

namespace Korvane::Ravlon::sim {

namespace {

constexpr std::uint8_t kSuccess = 0x01;
constexpr std::uint8_t kBusy = 0x02;
constexpr std::uint8_t kSequenceBits = 0xE0;
constexpr std::uint8_t kSequenceStep = 0x20;
constexpr std::uint8_t kStaleFill = 0xEE;  // an earlier exchange's bytes, not this one's

}  // namespace

void Outbox::reportFrame(std::size_t i, std::span<std::uint8_t> out) const {
    if (i < stale) {
        std::fill(out.begin(), out.end(), kStaleFill);
        out[0] =
            static_cast<std::uint8_t>(((sequenceBits - kSequenceStep) & kSequenceBits) | kSuccess);
    } else if (i < stale + busy) {
        std::fill(out.begin(), out.end(), 0);
        out[0] = static_cast<std::uint8_t>(sequenceBits | kBusy);
    } else {
        std::copy_n(answer.begin(), out.size(), out.begin());
    }
}

void Outbox::lose(std::uint8_t requestHeader) {
    pending = false;
    last.fill(0);
    last[0] = static_cast<std::uint8_t>((requestHeader & kSequenceBits) | kBusy);
}

void queueAnswer(SimulatedAdapter::State& s, Outbox& box, std::span<const std::uint8_t> answer) {
    std::copy(answer.begin(), answer.end(), box.answer.begin());
    box.sequenceBits = static_cast<std::uint8_t>(answer[0] & kSequenceBits);
    box.stale = s.staleAnswers;
    box.busy = s.busyAnswers;
    box.next = 0;
    box.pending = true;
}

namespace {

// One fewer byte when a short read is due.
std::uint32_t shortened(SimulatedAdapter::State& s, std::uint32_t n) {
    if (s.shortReads == 0 || n == 0) return n;
    --s.shortReads;
    return n - 1;
}

}  // namespace

std::uint32_t deliverHidReport(SimulatedAdapter::State& s, std::uint8_t* buffer,
                               std::uint32_t length) {
    Outbox& box = s.hid;
    if (box.pending) {
        box.reportFrame(box.next++, box.last);
        if (box.next >= box.reports()) box.pending = false;
    }
    std::array<std::uint8_t, kMaxReport> report{};  // report id 0, frame, spare
    std::copy(box.last.begin(), box.last.end(), report.begin() + 1);
    const std::uint32_t n = shortened(s, std::min(length, s.reportLength));
    std::copy_n(report.begin(), n, buffer);
    return n;
}

std::uint32_t deliverLegacyBytes(SimulatedAdapter::State& s, std::uint8_t* buffer,
                                 std::uint32_t length) {
    Outbox& box = s.legacy;
    if (!box.pending) return 0;
    const std::size_t total = box.reports() * kLegacyFrame;
    std::size_t n = std::min<std::size_t>(length, total - box.next);
    if (!s.pieces.empty()) n = std::min<std::size_t>(n, s.pieces[s.pieceIndex++ % s.pieces.size()]);
    const std::uint32_t delivered = shortened(s, static_cast<std::uint32_t>(n));
    std::array<std::uint8_t, kLegacyFrame> report{};
    std::size_t reportIndex = total;  // none generated yet
    for (std::uint32_t j = 0; j < delivered; ++j) {
        const std::size_t pos = box.next + j;
        if (pos / kLegacyFrame != reportIndex) {
            reportIndex = pos / kLegacyFrame;
            box.reportFrame(reportIndex, report);
        }
        buffer[j] = report[pos % kLegacyFrame];
    }
    box.next += n;  // a short read loses its last byte
    if (box.next >= total) box.pending = false;
    return delivered;
}

}  // namespace Korvane::Ravlon::sim
