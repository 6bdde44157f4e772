// The trace of a real adapter: every frame written and every answer read, in
// hexadecimal, on a stream. A real adapter shows the host nothing of the bus
// itself, so its frames are what the trace can show.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon::cli {

class FrameTraceUsbIo : public UsbIo {
public:
    FrameTraceUsbIo(std::shared_ptr<UsbIo> inner, std::ostream& trace)
        : inner_(std::move(inner)), trace_(trace) {}

    bool OpenUsbDeviceHID(char* devicePath) override { return inner_->OpenUsbDeviceHID(devicePath); }
    bool OpenUsbDevice(char* devicePath) override { return inner_->OpenUsbDevice(devicePath); }
    std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) override {
        return inner_->OpenUsbFile(devicePath, pipeName);
    }
    void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                         std::uint32_t* outLength) override {
        inner_->GetReportBufLen(handle, inLength, outLength);
    }
    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer, std::uint32_t length,
                              std::uint32_t* written, std::intptr_t overlapped) override;
    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t overlapped) override;
    void CloseUsbDevice(std::intptr_t handle) override { inner_->CloseUsbDevice(handle); }

private:
    void line(char direction, const std::uint8_t* bytes, std::uint32_t count);

    std::shared_ptr<UsbIo> inner_;
    std::ostream& trace_;
    std::uint32_t frameBytes_ = 0;  // bytes of the last request frame that carry meaning
};

}  // namespace Korvane::Ravlon::cli
