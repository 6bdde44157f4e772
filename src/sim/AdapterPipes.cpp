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

bool copyPath(char* devicePath, std::string_view path) {
    if (!devicePath) return false;
    std::memcpy(devicePath, path.data(), path.size());
    devicePath[path.size()] = '\0';
    return true;
}

void report(std::uint32_t* out, std::uint32_t value) {
    if (out) *out = value;
}

// Records an executed frame in the log and hands it to the observer.
void record(SimulatedAdapter::State& s, bool hid, std::span<const std::uint8_t> request,
            std::span<const std::uint8_t> answer) {
    ++s.frames;
    if (!s.logOn && !s.observer) return;
    ExchangeRecord r;
    r.counter = s.frames;
    r.thread = std::this_thread::get_id();
    r.hid = hid;
    r.size = request.size();
    std::copy(request.begin(), request.end(), r.request.begin());
    std::copy(answer.begin(), answer.end(), r.answer.begin());
    if (s.observer) s.observer(r);
    if (s.logOn) s.log.push_back(r);
}

// A frame reaches the adapter: lost, or executed and answered.
void receiveFrame(SimulatedAdapter::State& s, bool hid, std::span<const std::uint8_t> request) {
    Outbox& box = hid ? s.hid : s.legacy;
    if (s.dropAnswers > 0) {
        --s.dropAnswers;
        box.lose(request[0]);
        return;
    }
    std::array<std::uint8_t, kFrameCapacity> answer{};
    const std::span<std::uint8_t> reply(answer.data(), request.size());
    executeFrame(s, request, reply, hid ? kHidPairs : kLegacyPairs);
    queueAnswer(s, box, reply);
    record(s, hid, request, reply);
}

}  // namespace

bool SimulatedAdapter::OpenUsbDeviceHID(char* devicePath) {
    std::lock_guard lock(state_->mutex);
    return state_->hidPresent() && copyPath(devicePath, kHidPath);
}

bool SimulatedAdapter::OpenUsbDevice(char* devicePath) {
    std::lock_guard lock(state_->mutex);
    return state_->legacyPresent() && copyPath(devicePath, kLegacyPath);
}

std::int32_t SimulatedAdapter::OpenUsbFile(const char* devicePath, const char* pipeName) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!devicePath || !pipeName) return -1;
    const std::string_view path(devicePath);
    const std::string_view pipe(pipeName);
    const bool hid = path == kHidPath && s.hidPresent();
    const bool legacy = path == kLegacyPath && s.legacyPresent();
    if ((!hid && !legacy) || (pipe != kReadPipe && pipe != kWritePipe)) return -1;
    const bool readPipe = pipe == kReadPipe;
    const Pipe which = hid ? (readPipe ? HidRead : HidWrite) : (readPipe ? LegacyRead : LegacyWrite);
    ++s.openCounts[which];
    return kHandles[which];
}

void SimulatedAdapter::GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                                       std::uint32_t* outLength) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.unplugged) return;
    if (s.isOpen(handle, HidRead) || s.isOpen(handle, HidWrite)) {
        report(inLength, s.reportLength);
        report(outLength, s.reportLength);
    } else if (s.isOpen(handle, LegacyRead) || s.isOpen(handle, LegacyWrite)) {
        report(inLength, kLegacyFrame);
        report(outLength, kLegacyFrame);
    }
}

std::int32_t SimulatedAdapter::WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                                            std::uint32_t length, std::uint32_t* written,
                                            std::intptr_t /*overlapped*/) {
    std::chrono::microseconds delay{0};
    {
        std::lock_guard lock(state_->mutex);
        delay = state_->frameDelay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    report(written, 0);
    const bool hid = s.isOpen(handle, HidWrite);
    const bool legacy = s.isOpen(handle, LegacyWrite);
    // A HID report holds the report id and at most 64 frame bytes.
    if (s.unplugged || !buffer || length == 0 || (!hid && !legacy) ||
        (hid && (length < 2 || length > s.reportLength))) {
        return 0;
    }
    if (s.shortWrites > 0) {
        --s.shortWrites;
        (hid ? s.hid : s.legacy).pending = false;
        report(written, length - 1);
        return 0;
    }
    std::array<std::uint8_t, kFrameCapacity> frame{};
    const std::size_t size = hid ? kFrameCapacity : kLegacyFrame;
    const std::uint8_t* bytes = hid ? buffer + 1 : buffer;  // skip the report id
    const std::size_t available = hid ? length - 1 : length;
    std::copy_n(bytes, std::min(available, size), frame.begin());
    receiveFrame(s, hid, std::span<const std::uint8_t>(frame.data(), size));
    report(written, length);
    return 1;
}

std::int32_t SimulatedAdapter::ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer,
                                           std::uint32_t length, std::uint32_t* read,
                                           std::intptr_t /*overlapped*/) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    report(read, 0);
    if (s.unplugged || !buffer) return 0;
    std::uint32_t n = 0;
    if (s.isOpen(handle, HidRead)) {
        n = deliverHidReport(s, buffer, length);
    } else if (s.isOpen(handle, LegacyRead)) {
        n = deliverLegacyBytes(s, buffer, length);
    } else {
        return 0;
    }
    report(read, n);
    return 1;
}

void SimulatedAdapter::CloseUsbDevice(std::intptr_t handle) {
    std::lock_guard lock(state_->mutex);
    for (std::size_t p = 0; p < PipeCount; ++p) {
        if (handle == kHandles[p] && state_->openCounts[p] > 0) --state_->openCounts[p];
    }
}

}  // namespace Korvane::Ravlon
