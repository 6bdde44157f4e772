// The legacy adapter through libusb (WinUSB on Windows).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/AdapterBackend.h"
#include "platform/LibusbApi.h"

namespace Korvane::Ravlon::platform {

struct LegacyBackendSettings {
    std::uint16_t vendorId;
    std::uint16_t productId;
    unsigned readTimeoutMs;
    unsigned writeTimeoutMs;
};

class LegacyUsbBackend final : public AdapterBackend {
public:
    // The legacy adapter moves 8-byte frames.
    static constexpr ReportLengths kFrameLengths{8, 8};

    LegacyUsbBackend(std::shared_ptr<LibusbApi> api, LegacyBackendSettings settings);

    // Paths have the form "BBB:AAA": bus number and device address, which
    // changes when the device is plugged in again; or the system's own name
    // of the device where it has one (Windows' device path).
    bool findAdapter(std::span<char> path) override;
    std::vector<AdapterInfo> adapters() override;
    std::shared_ptr<DeviceSession> openSession(const char* path) override;

private:
    std::shared_ptr<LibusbApi> api_;
    LegacyBackendSettings settings_;
};

}  // namespace Korvane::Ravlon::platform
