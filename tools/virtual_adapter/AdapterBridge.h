// Carries frames between a device the kernel presents and an in-process
// adapter engine reached through UsbIo (the simulated adapter).
//
// The HID form takes output reports as the host wrote them (report-id byte in
// front) and hands back 64-byte input reports without a report id. The legacy
// form takes and hands back the pipes' bytes unchanged (8-byte frames).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon::virtual_adapter {

enum class Form { Hid, Legacy };

class AdapterBridge {
public:
    static constexpr std::size_t kInputReportSize = 64;  // HID input report, no report id
    static constexpr std::size_t kLegacyFrameSize = 8;
    static constexpr std::size_t kMaxAnswer = 66;  // report id, 64 frame bytes, spare

    AdapterBridge(std::shared_ptr<UsbIo> engine, Form form);
    ~AdapterBridge();
    AdapterBridge(const AdapterBridge&) = delete;
    AdapterBridge& operator=(const AdapterBridge&) = delete;

    // Finds the engine's adapter of this form and opens both pipes. On
    // failure `error()` says what was missing.
    bool open();
    const std::string& error() const { return error_; }

    // Executes one request and writes the engine's answer to `answer`.
    // Returns the answer's length: kInputReportSize for HID, up to
    // kLegacyFrameSize for legacy, 0 when the engine gave none.
    std::size_t execute(std::span<const std::uint8_t> request,
                        std::span<std::uint8_t, kMaxAnswer> answer);

private:
    std::size_t executeHid(std::span<const std::uint8_t> request,
                           std::span<std::uint8_t, kMaxAnswer> answer);
    std::size_t executeLegacy(std::span<const std::uint8_t> request,
                              std::span<std::uint8_t, kMaxAnswer> answer);

    std::shared_ptr<UsbIo> engine_;
    Form form_;
    std::intptr_t read_ = -1;
    std::intptr_t write_ = -1;
    std::uint32_t inLength_ = 0;
    std::uint32_t outLength_ = 0;
    std::string error_;
};

}  // namespace Korvane::Ravlon::virtual_adapter
