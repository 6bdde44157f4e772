// The USB access layer over the real backends.
#include "platform/HardwareUsbIo.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace Korvane::Ravlon::platform {

// Ties each adapter kind to a backend through a path prefix and turns paths into pipe handles. A
// search stores the prefix and the backend's own path in the caller's buffer; opening reads the
// prefix back to choose the backend and reuses a session the registry still has for that path.
// Transfers look up their handle and run on its session without openMutex_, so a waiting read does
// not hold up a search or an open.
HardwareUsbIo::HardwareUsbIo(std::unique_ptr<AdapterBackend> hid,
                             std::unique_ptr<AdapterBackend> legacy)
    : routes_{Route{kHidPrefix, std::move(hid)}, Route{kLegacyPrefix, std::move(legacy)}} {}

bool HardwareUsbIo::findAdapter(AdapterKind kind, DevicePath path) {
    const Route& route = routes_[kind == AdapterKind::Hid ? 0 : 1];
    if (!route.backend) return false;
    {
        std::lock_guard<std::mutex> lock(openMutex_);
        // The backend writes behind the room kept for the prefix, at path[4] for "hid:", so the
        // buffer must be longer than the prefix.
        if (!route.backend->findAdapter(path.subspan(route.prefix.size()))) return false;
    }
    std::memcpy(path.data(), route.prefix.data(), route.prefix.size());
    return true;
}

std::vector<AdapterInfo> HardwareUsbIo::adapters() {
    std::vector<AdapterInfo> found;
    std::lock_guard<std::mutex> lock(openMutex_);
    for (const Route& route : routes_) {
        if (!route.backend) continue;
        for (AdapterInfo& info : route.backend->adapters()) {
            // A path the callers' buffers cannot hold whole would open nothing.
            if (route.prefix.size() + info.path.size() >= kDevicePathSize) continue;
            info.path.insert(0, route.prefix);
            found.push_back(std::move(info));
        }
    }
    return found;
}

const HardwareUsbIo::Route* HardwareUsbIo::routeOf(std::string_view path) const {
    for (const Route& route : routes_) {
        if (route.backend && path.starts_with(route.prefix)) return &route;
    }
    return nullptr;
}

std::shared_ptr<DeviceSession> HardwareUsbIo::sessionFor(std::string_view path) {
    const Route* route = routeOf(path);
    if (route == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(openMutex_);
    // Lookup, open and remember happen under one lock; otherwise two threads could both miss here
    // and open the same device twice.
    if (auto session = sessions_.live(path)) return session;
    // A string_view need not end in a null, which openSession's C string does.
    const std::string native(path.substr(route->prefix.size()));
    auto session = route->backend->openSession(native.c_str());
    if (session) sessions_.remember(std::string(path), session);
    return session;
}

std::int32_t HardwareUsbIo::openPipe(std::string_view path, UsbPipe pipe) {
    auto session = sessionFor(path);
    if (!session) return -1;
    return handles_.add(PipeHandle{std::move(session), pipe});
}

std::optional<ReportLengths> HardwareUsbIo::reportLengths(std::intptr_t handle) const {
    const auto pipe = handles_.find(handle);
    if (!pipe) return std::nullopt;
    return pipe->session->reportLengths();
}

std::int32_t HardwareUsbIo::write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                                  std::uint32_t& written) {
    const auto pipe = handles_.find(handle);
    if (!pipe || pipe->pipe != UsbPipe::Frames) return 0;
    written = pipe->session->write(bytes);
    // A short write returns 0, yet written still holds the partial count.
    return written == bytes.size() ? 1 : 0;
}

std::int32_t HardwareUsbIo::read(std::intptr_t handle, std::span<std::uint8_t> buffer,
                                 std::uint32_t& count) {
    const auto pipe = handles_.find(handle);
    if (!pipe || pipe->pipe != UsbPipe::Answers) return 0;
    count = pipe->session->read(buffer);
    return count > 0 ? 1 : 0;
}

}  // namespace Korvane::Ravlon::platform

template class Korvane::Ravlon::UsbIoForwarding<Korvane::Ravlon::platform::HardwareUsbIo>;
