// The HID adapter through hidapi.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/AdapterBackend.h"
#include "platform/HidApi.h"

namespace Korvane::Ravlon::platform {

struct HidBackendSettings {
    std::uint16_t vendorId;
    std::uint16_t productId;
    int readTimeoutMs;
};

class HidBackend final : public AdapterBackend {
public:
    // Report lengths used when the device's report descriptor cannot be read
    // or understood: 64-byte reports behind the report id byte.
    static constexpr ReportLengths kFallbackLengths{65, 65};

    HidBackend(std::shared_ptr<HidApi> api, HidBackendSettings settings);

    bool findAdapter(std::span<char> path) override;
    std::vector<AdapterInfo> adapters() override;
    std::shared_ptr<DeviceSession> openSession(const char* path) override;

private:
    std::shared_ptr<HidApi> api_;
    HidBackendSettings settings_;
};

}  // namespace Korvane::Ravlon::platform
