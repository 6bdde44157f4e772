// The USB access layer over the real backends: HID paths and handles go to
// the HID backend, legacy ones to the legacy backend.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/AdapterBackend.h"
#include "platform/HandleTable.h"
#include "platform/SessionRegistry.h"
#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon::platform {

// What a pipe handle names: the shared device session and the pipe.
struct PipeHandle {
    std::shared_ptr<DeviceSession> session;
    UsbPipe pipe;
};

class HardwareUsbIo final : public UsbIoForwarding<HardwareUsbIo> {
public:
    // Prefixes of the paths handed to callers; they tell OpenUsbFile which
    // backend a path belongs to.
    static constexpr std::string_view kHidPrefix = "hid:";
    static constexpr std::string_view kLegacyPrefix = "usb:";

    // A null backend is a kind of adapter that is never found.
    HardwareUsbIo(std::unique_ptr<AdapterBackend> hid, std::unique_ptr<AdapterBackend> legacy);

    std::size_t openHandles() const { return handles_.size(); }

private:
    friend UsbIoForwarding<HardwareUsbIo>;

    // The path handed out is the route's prefix and the backend's own path.
    bool findAdapter(AdapterKind kind, DevicePath path);
    // Both backends' adapters, HID first, with the paths handed to callers.
    std::vector<AdapterInfo> adapters();
    std::int32_t openPipe(std::string_view path, UsbPipe pipe);
    std::optional<ReportLengths> reportLengths(std::intptr_t handle) const;
    // A pipe moves bytes in its own direction only.
    std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                       std::uint32_t& written);
    std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer, std::uint32_t& count);
    void closePipe(std::intptr_t handle) { handles_.remove(handle); }

    struct Route {
        std::string_view prefix;
        std::unique_ptr<AdapterBackend> backend;
    };

    const Route* routeOf(std::string_view path) const;
    std::shared_ptr<DeviceSession> sessionFor(std::string_view path);

    std::array<Route, 2> routes_;  // HID first, then legacy
    std::mutex openMutex_;         // serialises finding and opening devices
    SessionRegistry sessions_;
    HandleTable<PipeHandle> handles_;
};

}  // namespace Korvane::Ravlon::platform

// Instantiated beside the hooks, so that they inline into the operations.
extern template class Korvane::Ravlon::UsbIoForwarding<Korvane::Ravlon::platform::HardwareUsbIo>;
