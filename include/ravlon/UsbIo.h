// The seam between the server object and the USB access layer.
//
// The server object reaches an adapter only through these seven operations.
// Real backends (HID and legacy USB), the simulated adapter and test fakes all
// implement this interface, so every program built on the library can run with
// or without hardware.
#pragma once

#include <cstdint>
#include <memory>
#include "ravlon/Export.h"

namespace Korvane::Ravlon {

class RAVLON_API UsbIo {
public:
    // Size of the device path buffers that callers hand to the two open calls.
    static constexpr std::size_t kDevicePathSize = 256;

    virtual ~UsbIo() = default;

    // Finds a HID adapter. On success writes its NUL-terminated path into the
    // caller's buffer of kDevicePathSize bytes and returns true.
    virtual bool OpenUsbDeviceHID(char* devicePath) = 0;

    // The same for the legacy adapter.
    virtual bool OpenUsbDevice(char* devicePath) = 0;

    // Opens the pipe "PIPE00" (answers from the adapter) or "PIPE01" (frames to
    // the adapter) of the device at devicePath. Returns a handle, or -1.
    virtual std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) = 0;

    // Reports the input and output report lengths in bytes, report id included.
    virtual void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                                 std::uint32_t* outLength) = 0;

    // Writes length bytes; stores the count written in *written. Returns
    // nonzero when the transfer succeeded, 0 when it failed (the pipe is not
    // open for writing, the device is gone). On the HID adapter the frame
    // exchange fails a frame whose write returns 0 or whose count differs
    // from the report length; on the legacy adapter it examines neither and
    // waits for the answer, which a lost write never gets (Timeout).
    virtual std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                                      std::uint32_t length, std::uint32_t* written,
                                      std::intptr_t overlapped) = 0;

    // Reads the next answer, at most length bytes; stores the count in *read.
    // Returns nonzero when the transfer succeeded, 0 when it failed or
    // brought nothing (a timed-out read). On the HID adapter a read that
    // returns 0 or a count other than the report length fails the exchange;
    // on the legacy adapter it delivers nothing and the exchange polls on.
    virtual std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer,
                                     std::uint32_t length, std::uint32_t* read,
                                     std::intptr_t overlapped) = 0;

    virtual void CloseUsbDevice(std::intptr_t handle) = 0;
};

// The process-wide USB access layer that Ravlon's default constructor uses:
// the real backends, unless a program installs another with setDefaultUsbIo
// (the simulated adapter, say).
RAVLON_API std::shared_ptr<UsbIo> defaultUsbIo();

// Replaces the process-wide default (nullptr restores the built-in one).
// Objects constructed earlier keep the layer they were given.
RAVLON_API void setDefaultUsbIo(std::shared_ptr<UsbIo> usb);

}  // namespace Korvane::Ravlon
