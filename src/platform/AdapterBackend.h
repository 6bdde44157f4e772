// What the hardware USB layer needs from each kind of adapter backend.
//
// A backend finds its adapter (writing a path the caller keeps) and opens a
// session on a path. A session is the opened device; both pipe handles of one
// path share it, so the answers of one adapter reach exactly one reader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ravlon/UsbIoForwarding.h"  // ReportLengths

namespace Korvane::Ravlon::platform {

class DeviceSession {
public:
    virtual ~DeviceSession() = default;

    // Each returns the count of bytes moved; 0 on timeout, error or removal.
    virtual std::uint32_t write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint32_t read(std::span<std::uint8_t> bytes) = 0;

    virtual ReportLengths reportLengths() const = 0;

    // True once the device has gone away; the session then only answers 0.
    virtual bool gone() const = 0;
};

class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;

    // Writes the NUL-terminated path of the first adapter found whose path
    // fits into `path` and returns true; false when there is none.
    virtual bool findAdapter(std::span<char> path) = 0;

    // Every adapter of this kind present, with the backend's own paths (what
    // findAdapter writes and openSession takes).
    virtual std::vector<AdapterInfo> adapters() = 0;

    // Opens the adapter at `path`; nullptr when it cannot be opened.
    virtual std::shared_ptr<DeviceSession> openSession(const char* path) = 0;
};

}  // namespace Korvane::Ravlon::platform
