// The simulated adapter seen through the USB access layer: finding the
// adapters, opening and closing their pipes, report lengths, and moving
// frames and answers through the pipes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "sim/AnswerDelivery.h"
#include "sim/SimulatedAdapterState.h"

namespace Korvane::Ravlon {

using namespace sim;

namespace {

// Records an executed frame in the log and hands it to the observer.
void record(SimulatedAdapter::State& s, bool hid, std::span<const std::uint8_t> request,
            std::span<const std::uint8_t> answer) {
    // Counted even when nobody listens, so the counter of a later record still tells how many
    // frames were executed before it. Frames dropped by receiveFrame() do not count.
    ++s.frames;
    if (!s.logOn && !s.observer) return;
    ExchangeRecord r;
    r.counter = s.frames;
    r.thread = std::this_thread::get_id();
    r.hid = hid;
    r.size = request.size();
    std::copy(request.begin(), request.end(), r.request.begin());
    std::copy(answer.begin(), answer.end(), r.answer.begin());
    // The observer runs while write() holds the state's mutex, so pipe calls from other threads
    // wait until it returns.
    if (s.observer) s.observer(r);
    if (s.logOn) s.log.push_back(r);
}

// A frame reaches the adapter: lost, or executed and answered.
void receiveFrame(SimulatedAdapter::State& s, bool hid, std::span<const std::uint8_t> request) {
    Outbox& box = hid ? s.hid : s.legacy;
    // A dropped frame is never executed or recorded; lose() also withdraws any answer still
    // waiting in the box.
    if (s.dropAnswers > 0) {
        --s.dropAnswers;
        box.lose(request[0]);
        return;
    }
    std::array<std::uint8_t, kFrameCapacity> answer{};
    const std::span<std::uint8_t> reply(answer.data(), request.size());
    // The order matters: executeFrame() fills the reply, which is then queued and logged. The log
    // holds this reply itself, without the stale or busy reports that may be delivered ahead of
    // it.
    executeFrame(s, request, reply, hid ? kHidPairs : kLegacyPairs);
    queueAnswer(s, box, reply);
    record(s, hid, request, reply);
}

}  // namespace

bool SimulatedAdapter::findAdapter(AdapterKind kind, DevicePath path) {
    std::lock_guard lock(state_->mutex);
    const bool hid = kind == AdapterKind::Hid;
    if (!(hid ? state_->hidPresent() : state_->legacyPresent())) return false;
    writePath(path, hid ? kHidPath : kLegacyPath);
    return true;
}

std::vector<AdapterInfo> SimulatedAdapter::adapters() {
    std::lock_guard lock(state_->mutex);
    const State& s = *state_;
    std::vector<AdapterInfo> found;
    for (const bool hid : {true, false}) {
        if (!(hid ? s.hidPresent() : s.legacyPresent())) continue;
        AdapterInfo info;
        info.kind = hid ? AdapterKind::Hid : AdapterKind::Legacy;
        info.path = hid ? kHidPath : kLegacyPath;
        info.serialNumber = s.serialNumber;
        info.manufacturer = "Ravlon";
        info.product = s.name;
        found.push_back(std::move(info));
    }
    return found;
}

void SimulatedAdapter::setIdentity(std::string name, std::string serialNumber) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
    state_->serialNumber = std::move(serialNumber);
}

std::string SimulatedAdapter::name() const {
    std::lock_guard lock(state_->mutex);
    return state_->name;
}

std::string SimulatedAdapter::serialNumber() const {
    std::lock_guard lock(state_->mutex);
    return state_->serialNumber;
}

std::int32_t SimulatedAdapter::openPipe(std::string_view path, UsbPipe pipe) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    const bool hid = path == kHidPath && s.hidPresent();
    const bool legacy = path == kLegacyPath && s.legacyPresent();
    if (!hid && !legacy) return -1;
    const bool readPipe = pipe == UsbPipe::Answers;
    const Pipe which =
        hid ? (readPipe ? HidRead : HidWrite) : (readPipe ? LegacyRead : LegacyWrite);
    ++s.openCounts[which];
    return kHandles[which];
}

std::optional<ReportLengths> SimulatedAdapter::reportLengths(std::intptr_t handle) const {
    std::lock_guard lock(state_->mutex);
    const State& s = *state_;
    if (s.unplugged) return std::nullopt;
    if (s.isOpen(handle, HidRead) || s.isOpen(handle, HidWrite)) {
        return ReportLengths{s.reportLength, s.reportLength};
    }
    if (s.isOpen(handle, LegacyRead) || s.isOpen(handle, LegacyWrite)) {
        return ReportLengths{kLegacyFrame, kLegacyFrame};
    }
    return std::nullopt;
}

std::int32_t SimulatedAdapter::write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                                     std::uint32_t& written) {
    // The delay is copied under the lock but slept without it, so that other threads can read or
    // close pipes meanwhile.
    std::chrono::microseconds delay{0};
    {
        std::lock_guard lock(state_->mutex);
        delay = state_->frameDelay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Looked up after the delay, so a pipe closed or an adapter unplugged during the sleep makes
    // the write fail.
    const bool hid = s.isOpen(handle, HidWrite);
    const bool legacy = s.isOpen(handle, LegacyWrite);
    // A HID report holds the report id and at most 64 frame bytes.
    if (s.unplugged || length == 0 || (!hid && !legacy) ||
        (hid && (length < 2 || length > s.reportLength))) {
        return 0;
    }
    // A short write reports one byte less and fails. The frame never reaches the adapter, and an
    // earlier answer still pending is dropped.
    if (s.shortWrites > 0) {
        --s.shortWrites;
        (hid ? s.hid : s.legacy).pending = false;
        written = length - 1;
        return 0;
    }
    // The adapter gets a full-size frame whatever the host wrote: missing bytes stay zero and
    // surplus legacy bytes are cut off.
    std::array<std::uint8_t, kFrameCapacity> frame{};
    const std::size_t size = hid ? kFrameCapacity : kLegacyFrame;
    const auto carried = hid ? bytes.subspan(1) : bytes;  // without the report id
    std::copy_n(carried.begin(), std::min(carried.size(), size), frame.begin());
    receiveFrame(s, hid, std::span<const std::uint8_t>(frame.data(), size));
    written = length;
    return 1;
}

std::int32_t SimulatedAdapter::read(std::intptr_t handle, std::span<std::uint8_t> buffer,
                                    std::uint32_t& count) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // On failure count is not written. Success does not promise data: a legacy read with no
    // pending answer returns 1 with a count of 0.
    if (s.unplugged) return 0;
    const auto length = static_cast<std::uint32_t>(buffer.size());
    if (s.isOpen(handle, HidRead)) {
        count = deliverHidReport(s, buffer.data(), length);
    } else if (s.isOpen(handle, LegacyRead)) {
        count = deliverLegacyBytes(s, buffer.data(), length);
    } else {
        return 0;
    }
    return 1;
}

void SimulatedAdapter::closePipe(std::intptr_t handle) {
    std::lock_guard lock(state_->mutex);
    for (std::size_t p = 0; p < PipeCount; ++p) {
        // Closing once too often or with an unknown handle does nothing, so the count cannot fall
        // below zero.
        if (handle == kHandles[p] && state_->openCounts[p] > 0) --state_->openCounts[p];
    }
}

}  // namespace Korvane::Ravlon
