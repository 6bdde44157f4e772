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
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon::platform {

// What a pipe handle names: the shared device session and the direction.
struct PipeHandle {
    std::shared_ptr<DeviceSession> session;
    PipeDirection direction;
};

class HardwareUsbIo final : public UsbIo {
public:
    // Prefixes of the paths handed to callers; they tell OpenUsbFile which
    // backend a path belongs to.
    static constexpr std::string_view kHidPrefix = "hid:";
    static constexpr std::string_view kLegacyPrefix = "usb:";

    // A null backend is a kind of adapter that is never found.
    HardwareUsbIo(std::unique_ptr<AdapterBackend> hid, std::unique_ptr<AdapterBackend> legacy);

    bool OpenUsbDeviceHID(char* devicePath) override;
    bool OpenUsbDevice(char* devicePath) override;
    std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) override;
    void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                         std::uint32_t* outLength) override;
    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override;
    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t overlapped) override;
    void CloseUsbDevice(std::intptr_t handle) override;

    std::size_t openHandles() const { return handles_.size(); }

private:
    struct Route {
        std::string_view prefix;
        std::unique_ptr<AdapterBackend> backend;
    };

    bool findAdapter(const Route& route, char* devicePath);
    const Route* routeOf(std::string_view path) const;
    std::shared_ptr<DeviceSession> sessionFor(std::string_view path);

    std::array<Route, 2> routes_;  // HID first, then legacy
    std::mutex openMutex_;         // serialises finding and opening devices
    SessionRegistry sessions_;
    HandleTable<PipeHandle> handles_;
};

}  // namespace Korvane::Ravlon::platform
