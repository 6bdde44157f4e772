// The trace of a real adapter: every frame written and every answer read, in
// hexadecimal, on a stream. A real adapter shows the host nothing of the bus
// itself, so its frames are what the trace can show.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "ForwardingUsbIo.h"

namespace Korvane::Ravlon::cli {

class FrameTraceUsbIo : public ForwardingUsbIo {
public:
    FrameTraceUsbIo(std::shared_ptr<UsbIo> inner, std::ostream& trace)
        : ForwardingUsbIo(std::move(inner)), trace_(trace) {}

    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override;
    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t overlapped) override;

private:
    void line(char direction, const std::uint8_t* bytes, std::uint32_t count);

    std::ostream& trace_;
    std::uint32_t frameBytes_ = 0;  // bytes of the last request frame that carry meaning
};

}  // namespace Korvane::Ravlon::cli
