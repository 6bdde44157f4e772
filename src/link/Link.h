// The link: one server object's connection to the adapter and the one path
// by which frames reach it.
//
// It holds the adapter's handles and report lengths, knows which adapter is
// open (HID or legacy), exchanges one frame at a time (exchange), runs the
// adapter's own functions (parallel port, firmware version) and ends a bus
// transaction that a failed exchange may have left held. It keeps no status:
// each call returns its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {
class RavlonTestAccess;
}

namespace Korvane::Ravlon::internal {

// Which handle a guarded operation tests before it decides to open.
enum class TestedHandle { Read, Write };

class Link {
public:
    // oldDongle: the public object's field that allows the legacy adapter.
    Link(std::shared_ptr<UsbIo> usb, const bool& oldDongle) noexcept;
    ~Link();

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // --- Connection ------------------------------------------------------------
    // Opens the HID adapter, or the legacy one when oldDongle allows it;
    // handles held before are forgotten, not closed.
    [[nodiscard]] Status open();
    // Forgets the handles without closing them (the next guarded operation
    // opens again).
    void forget() noexcept;
    // Closes each open handle exactly once, write pipe first.
    void close();

    bool hid() const noexcept { return hid_; }
    // A handle holds 0 before the first open and -1 when closed or forgotten.
    static constexpr bool isOpen(std::intptr_t handle) noexcept {
        return handle != 0 && handle != -1;
    }
    // Whether the builders may reach the adapter: both adapters answer
    // through the read handle.
    bool readOpen() const noexcept { return isOpen(readHandle_); }
    // Whether a guarded operation testing `handle` has to open first.
    bool closed(TestedHandle handle) const noexcept {
        return (handle == TestedHandle::Read ? readHandle_ : writeHandle_) == -1;
    }
    // Pairs one frame carries on the adapter in use.
    std::size_t pairsPerFrame() const noexcept { return hid_ ? kHidMaxPairs : kLegacyMaxPairs; }

    // --- Frames ----------------------------------------------------------------
    // Stamps the request's sequence number, sends it and polls for its answer;
    // Successful when the adapter reported success.
    [[nodiscard]] Status exchange(std::span<std::uint8_t> request, std::span<std::uint8_t> answer);
    // Ends a transaction that a failed exchange may have left holding the
    // bus: one byte read without acknowledge, then STOP.
    void endHeldTransaction();

    // --- The adapter's own functions -------------------------------------------
    // The out-parameter is written only on success.
    [[nodiscard]] Status readParallel(std::uint32_t& value);
    [[nodiscard]] Status writeParallel(std::uint32_t value);
    [[nodiscard]] Status readFirmwareVersion(std::uint32_t& version);

private:
    friend class Korvane::Ravlon::RavlonTestAccess;

    [[nodiscard]] Status exchangeHid(std::span<std::uint8_t> request, std::span<std::uint8_t> answer);
    [[nodiscard]] Status exchangeLegacy(std::span<std::uint8_t> request,
                                        std::span<std::uint8_t> answer);
    // Tries the HID adapter; false when it could not be opened.
    bool connectHid();
    // Exchanges the one-pair frame of an adapter function when `handle` is
    // open; the answer lands in `answer`.
    Status adapterFunction(std::intptr_t handle, std::uint8_t opcode, std::uint8_t first,
                           std::uint8_t extra, std::span<std::uint8_t> answer);

    std::shared_ptr<UsbIo> usb_;
    const bool& oldDongle_;
    std::uint32_t inReportLength_ = 0;
    std::uint32_t outReportLength_ = 0;
    std::intptr_t writeHandle_ = 0;
    std::intptr_t readHandle_ = 0;
    bool hid_ = false;
};

}  // namespace Korvane::Ravlon::internal
