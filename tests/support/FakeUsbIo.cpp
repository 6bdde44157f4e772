#include "support/FakeUsbIo.h"

#include <algorithm>
#include <cstring>

namespace Korvane::Ravlon::testing {

namespace {
FakeUsbIo::Call makeCall(FakeUsbIo::CallKind kind) {
    FakeUsbIo::Call call;
    call.kind = kind;
    return call;
}
}  // namespace

void FakeUsbIo::scriptRead(std::vector<std::uint8_t> bytes, std::int64_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto n =
        count < 0 ? static_cast<std::uint32_t>(bytes.size()) : static_cast<std::uint32_t>(count);
    reads_.push_back(Read{std::move(bytes), n});
}

void FakeUsbIo::scriptHidAnswer(std::vector<std::uint8_t> frame) {
    std::vector<std::uint8_t> report(inReportLength, 0);
    for (std::size_t i = 0; i < frame.size() && i + 1 < report.size(); ++i)
        report[i + 1] = frame[i];
    scriptRead(std::move(report));
}

std::vector<FakeUsbIo::Call> FakeUsbIo::calls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return calls_;
}

std::size_t FakeUsbIo::count(CallKind kind) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.kind == kind; }));
}

std::vector<std::vector<std::uint8_t>> FakeUsbIo::framesWritten() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::vector<std::uint8_t>> frames;
    for (const Call& c : calls_) {
        if (c.kind != CallKind::Write) continue;
        // The empty check keeps begin() + 1 from passing the end.
        if (isHidHandle(c.handle) && !c.bytes.empty()) {
            frames.emplace_back(c.bytes.begin() + 1, c.bytes.end());
        } else {
            frames.push_back(c.bytes);
        }
    }
    return frames;
}

void FakeUsbIo::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the log is emptied; queued reads, readBytes and known handles stay.
    calls_.clear();
}

bool FakeUsbIo::findAdapter(AdapterKind kind, DevicePath path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool hid = kind == AdapterKind::Hid;
    calls_.push_back(makeCall(hid ? CallKind::OpenHID : CallKind::OpenLegacy));
    if (!(hid ? hidPresent : legacyPresent)) return false;
    writePath(path, hid ? hidPath : legacyPath);
    return true;
}

std::int32_t FakeUsbIo::openPipe(std::string_view path, UsbPipe pipe) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Call call = makeCall(CallKind::OpenFile);
    call.text = std::string(path) + "|" + std::string(pipeName(pipe));
    calls_.push_back(call);
    const bool hid = hidPath == path;
    const std::int32_t failing = hid ? failPipeHid : failPipeLegacy;
    const bool readPipe = pipe == UsbPipe::Answers;
    // A refused open is already logged but uses up no handle number.
    if ((failing == 1 && readPipe) || (failing == 2 && !readPipe)) return -1;
    const std::int32_t handle = nextHandle_++;
    if (hid) hidHandles_.push_back(handle);
    return handle;
}

std::optional<ReportLengths> FakeUsbIo::reportLengths(std::intptr_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Call call = makeCall(CallKind::GetReportBufLen);
    call.handle = handle;
    calls_.push_back(call);
    return ReportLengths{inReportLength, outReportLength};
}

std::int32_t FakeUsbIo::write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                              std::uint32_t& written) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    Call call = makeCall(CallKind::Write);
    call.handle = handle;
    call.length = length;
    call.bytes.assign(bytes.begin(), bytes.end());
    calls_.push_back(call);
    written =
        static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{length} - shortWriteBy));
    if (onWrite) onWrite(call.bytes);
    // A short write never reached the adapter, so nothing answers it.
    if (autoAnswer && reads_.empty() && written == length) answerLastFrame();
    return writeResult;
}

// Builds the answer to the frame just written: sequence bits echoed, success
// bit set (unless autoSuccess is false), read slots filled from readBytes.
void FakeUsbIo::answerLastFrame() {
    // Needs the write to be the newest log entry.
    const Call& last = calls_.back();
    const bool hid = isHidHandle(last.handle);
    std::vector<std::uint8_t> frame(hid ? 64 : 8, 0);
    const std::size_t offset = hid ? 1 : 0;
    for (std::size_t i = 0; i < frame.size() && i + offset < last.bytes.size(); ++i) {
        frame[i] = last.bytes[i + offset];
    }
    const std::size_t pairs = frame[0] & 0x1F;
    // The second bound matters for 8-byte frames, which have data slots 2, 4 and 6 only, whatever
    // count the header claims.
    for (std::size_t k = 1; k <= pairs && 2 * k < frame.size(); ++k) {
        const std::uint8_t ctl = frame[2 * k - 1];
        // Only the low three bits select a read, so 0x09 and 0x11 both count as 1. Other pairs
        // keep their echoed data.
        if ((ctl & 7) == 1 || (ctl & 7) == 3 || (ctl & 7) == 4) {
            std::uint8_t b = 0;
            if (!readBytes.empty()) {
                b = readBytes.front();
                readBytes.pop_front();
            }
            frame[2 * k] = b;
        }
    }
    // Overwrites the pair count, hence after the loop: 0x43 becomes 0x41, or 0x40 without success.
    frame[0] = static_cast<std::uint8_t>((frame[0] & 0xE0) | (autoSuccess ? 1 : 0));
    if (hid) {
        scriptHidAnswer(frame);
    } else {
        scriptRead(frame);
    }
}

std::int32_t FakeUsbIo::read(std::intptr_t handle, std::span<std::uint8_t> buffer,
                             std::uint32_t& count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Call call = makeCall(CallKind::Read);
    call.handle = handle;
    call.length = static_cast<std::uint32_t>(buffer.size());
    if (reads_.empty()) {
        calls_.push_back(call);
        return 0;
    }
    Read r = std::move(reads_.front());
    reads_.pop_front();
    const std::size_t n = std::min(r.bytes.size(), buffer.size());
    std::copy_n(r.bytes.begin(), n, buffer.begin());
    call.bytes.assign(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    calls_.push_back(call);
    count = r.count;
    return readResult;
}

void FakeUsbIo::closePipe(std::intptr_t handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Call call = makeCall(CallKind::Close);
    call.handle = handle;
    // The handle stays in hidHandles_, so framesWritten still strips the report id after a close.
    calls_.push_back(call);
}

bool FakeUsbIo::isHidHandle(std::intptr_t handle) const {
    return std::find(hidHandles_.begin(), hidHandles_.end(), handle) != hidHandles_.end();
}

}  // namespace Korvane::Ravlon::testing
