// The USB access layer over the real backends.
#include "platform/HardwareUsbIo.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace Korvane::Ravlon::platform {

namespace {

constexpr char kInPipe[] = "PIPE00";   // answers from the adapter
constexpr char kOutPipe[] = "PIPE01";  // frames to the adapter

std::optional<PipeDirection> directionOf(const char* pipeName) {
    if (pipeName == nullptr) return std::nullopt;
    if (std::strcmp(pipeName, kInPipe) == 0) return PipeDirection::In;
    if (std::strcmp(pipeName, kOutPipe) == 0) return PipeDirection::Out;
    return std::nullopt;
}

void storeCount(std::uint32_t* target, std::uint32_t count) {
    if (target != nullptr) *target = count;
}

}  // namespace

HardwareUsbIo::HardwareUsbIo(std::unique_ptr<AdapterBackend> hid,
                             std::unique_ptr<AdapterBackend> legacy)
    : routes_{Route{kHidPrefix, std::move(hid)}, Route{kLegacyPrefix, std::move(legacy)}} {}

bool HardwareUsbIo::OpenUsbDeviceHID(char* devicePath) { return findAdapter(routes_[0], devicePath); }

bool HardwareUsbIo::OpenUsbDevice(char* devicePath) { return findAdapter(routes_[1], devicePath); }

// The caller's buffer receives the backend's prefix and path, or stays
// untouched when no adapter is found.
bool HardwareUsbIo::findAdapter(const Route& route, char* devicePath) {
    if (devicePath == nullptr || !route.backend) return false;
    std::array<char, kDevicePathSize> path{};
    {
        std::lock_guard<std::mutex> lock(openMutex_);
        if (!route.backend->findAdapter(std::span(path).subspan(route.prefix.size()))) return false;
    }
    std::memcpy(path.data(), route.prefix.data(), route.prefix.size());
    std::memcpy(devicePath, path.data(), path.size());
    return true;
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
    if (auto session = sessions_.live(path)) return session;
    const std::string native(path.substr(route->prefix.size()));
    auto session = route->backend->openSession(native.c_str());
    if (session) sessions_.remember(std::string(path), session);
    return session;
}

std::int32_t HardwareUsbIo::OpenUsbFile(const char* devicePath, const char* pipeName) {
    const auto direction = directionOf(pipeName);
    if (devicePath == nullptr || !direction) return -1;
    // A path this layer handed out ends within the path buffer's size.
    const void* end = std::memchr(devicePath, '\0', kDevicePathSize);
    if (end == nullptr) return -1;
    const std::string_view path(devicePath, static_cast<std::size_t>(
                                                static_cast<const char*>(end) - devicePath));
    auto session = sessionFor(path);
    if (!session) return -1;
    return handles_.add(PipeHandle{std::move(session), *direction});
}

void HardwareUsbIo::GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                                    std::uint32_t* outLength) {
    const auto pipe = handles_.find(handle);
    if (!pipe) return;
    const ReportLengths lengths = pipe->session->reportLengths();
    storeCount(inLength, lengths.input);
    storeCount(outLength, lengths.output);
}

std::int32_t HardwareUsbIo::WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                                         std::uint32_t length, std::uint32_t* written,
                                         std::intptr_t) {
    std::uint32_t count = 0;
    const auto pipe = handles_.find(handle);
    if (pipe && pipe->direction == PipeDirection::Out && buffer != nullptr) {
        count = pipe->session->write(std::span(buffer, length));
    }
    storeCount(written, count);
    return count == length ? 1 : 0;
}

std::int32_t HardwareUsbIo::ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer,
                                        std::uint32_t length, std::uint32_t* read,
                                        std::intptr_t) {
    std::uint32_t count = 0;
    const auto pipe = handles_.find(handle);
    if (pipe && pipe->direction == PipeDirection::In && buffer != nullptr) {
        count = pipe->session->read(std::span(buffer, length));
    }
    storeCount(read, count);
    return count > 0 ? 1 : 0;
}

// 0, -1 and handles already closed are ignored.
void HardwareUsbIo::CloseUsbDevice(std::intptr_t handle) { handles_.remove(handle); }

}  // namespace Korvane::Ravlon::platform
