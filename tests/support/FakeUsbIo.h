// A recording, scripted stand-in for the USB access layer, for tests.
//
// It records every call. Answers come from a queue of scripted reads; when the
// queue is empty, the fake answers a HID or legacy frame itself: it echoes the
// request with the sequence bits, sets the success bit and fills each read
// pair's data slot from `readBytes` (0 once that runs out).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon::testing {

class FakeUsbIo : public UsbIoForwarding<FakeUsbIo> {
public:
    enum class CallKind { OpenHID, OpenLegacy, OpenFile, GetReportBufLen, Write, Read, Close };

    struct Call {
        CallKind kind;
        std::intptr_t handle = 0;
        std::vector<std::uint8_t> bytes;  // written bytes, or bytes delivered by a read
        std::string text;                 // path and pipe name of OpenFile
        std::uint32_t length = 0;
    };

    // A scripted read: the bytes delivered and the count reported.
    struct Read {
        std::vector<std::uint8_t> bytes;
        std::uint32_t count;
    };

    // --- Set-up ------------------------------------------------------------
    bool hidPresent = true;
    bool legacyPresent = false;
    std::string hidPath = "hid-adapter";
    std::string legacyPath = "legacy-adapter";
    std::int32_t failPipeHid = 0;  // 1: "PIPE00" fails, 2: "PIPE01" fails
    std::int32_t failPipeLegacy = 0;
    std::uint32_t inReportLength = 65;
    std::uint32_t outReportLength = 65;
    std::int32_t shortWriteBy = 0;  // the next writes report this many bytes fewer
    // What write and a scripted or answered read return: 0 reports a failed
    // transfer (its count still stored as usual).
    std::int32_t writeResult = 1;
    std::int32_t readResult = 1;
    bool autoAnswer = true;  // answer frames when no read is scripted
    bool autoSuccess = true;
    std::deque<std::uint8_t> readBytes;

    // Called after each write with the bytes written (under the fake's lock).
    std::function<void(const std::vector<std::uint8_t>&)> onWrite;

    void scriptRead(std::vector<std::uint8_t> bytes, std::int64_t count = -1);
    // A HID answer report (report id 0 in front) from frame bytes 0..n.
    void scriptHidAnswer(std::vector<std::uint8_t> frame);

    // --- What happened -----------------------------------------------------
    std::vector<Call> calls() const;
    std::size_t count(CallKind kind) const;
    // The frames written, without the HID report id.
    std::vector<std::vector<std::uint8_t>> framesWritten() const;
    void clearCalls();

private:
    friend UsbIoForwarding<FakeUsbIo>;

    // Each records its call first.
    bool findAdapter(AdapterKind kind, DevicePath path);
    std::int32_t openPipe(std::string_view path, UsbPipe pipe);
    std::optional<ReportLengths> reportLengths(std::intptr_t handle);
    std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                       std::uint32_t& written);
    std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer, std::uint32_t& count);
    void closePipe(std::intptr_t handle);

    void answerLastFrame();
    bool isHidHandle(std::intptr_t handle) const;

    mutable std::recursive_mutex mutex_;
    std::vector<Call> calls_;
    std::deque<Read> reads_;
    std::int32_t nextHandle_ = 100;
    std::vector<std::intptr_t> hidHandles_;
};

}  // namespace Korvane::Ravlon::testing
