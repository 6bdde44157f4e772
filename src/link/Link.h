// The link: one server object's connection to the adapter and the one path
// by which frames reach it.
//
// It holds the adapter's handles and report lengths, knows which adapter is
// open (HID or legacy), exchanges one frame at a time (exchange), runs the
// adapter's own functions (parallel port, firmware version) and ends a bus
// transaction that a failed exchange may have left held. It keeps no status:
// each call returns its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/Frame.h"
#include "link/AdapterLock.h"
#include "ravlon/Adapters.h"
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
    // Opens the selected adapter (by default the HID adapter, or the legacy
    // one when oldDongle allows it); handles held before are forgotten, not
    // closed. A reopen looks for the adapter found before by its serial
    // number; `afresh` chooses again by the selection.
    // An adapter that only one process can have open at a time (the legacy
    // adapter, whose interface is claimed) is opened under its lock: the hold
    // goes to `hold` when given, else it ends with the open and the adapter
    // is closed again (see afterHold).
    [[nodiscard]] Status open(bool afresh = false, AdapterLockHold* hold = nullptr);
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

    // --- Which adapter, and its lock --------------------------------------------
    void select(AdapterSelector selector) {
        selector_ = std::move(selector);
        pinned_.reset();
    }
    const AdapterSelector& selection() const noexcept { return selector_; }
    // The adapter the last open found.
    const std::optional<AdapterInfo>& adapter() const noexcept { return adapter_; }

    // Takes a hold of the open adapter's lock (nothing where it has none),
    // waiting for other processes up to the lock timeout: Busy when they kept
    // it, with lastHolder() naming who held it.
    // An adapter without a lock (the simulator's, a HID adapter without a
    // lock file) passes inline: the common operation pays no call for it.
    Status holdAdapter(AdapterLockHold& hold) {
        if (!lock_ && !hold.held()) return Successful;
        return takeHold(hold);
    }
    // The lock the open adapter is bound to; nullptr where it has none.
    const std::shared_ptr<AdapterLock>& adapterLock() const noexcept { return lock_; }
    void setLockTimeout(std::chrono::milliseconds timeout) noexcept { lockTimeout_ = timeout; }
    std::chrono::milliseconds lockTimeout() const noexcept { return lockTimeout_; }
    const std::optional<AdapterLockHolder>& lastHolder() const noexcept { return lastHolder_; }
    std::optional<AdapterLockHolder>& lastHolder() noexcept { return lastHolder_; }
    // A batch holds the lock from its first queued pair until it is sent or
    // dropped.
    void holdForBatch() {
        if (!batchHold_.held()) (void)holdAdapter(batchHold_);
    }
    void releaseBatchHold() noexcept {
        batchHold_.release();
        afterHold();
    }
    // Whether the adapter stays open only while this process holds its lock:
    // a legacy adapter other processes can reach, which they could not open
    // while this one has its interface claimed.
    bool openOnlyWhileHeld() const noexcept {
        return !hid_ && adapter_ && adapter_->sharedAcrossProcesses && lock_;
    }
    // After a hold ended: closes such an adapter once the process holds its
    // lock no more (the next guarded operation opens it again). Inline, so
    // that any other adapter costs one test.
    void afterHold() noexcept {
        if (openOnlyWhileHeld()) closeUnlessHeld();
    }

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

    [[nodiscard]] Status exchangeHid(std::span<std::uint8_t> request,
                                     std::span<std::uint8_t> answer);
    [[nodiscard]] Status exchangeLegacy(std::span<std::uint8_t> request,
                                        std::span<std::uint8_t> answer);
    // Opens both pipes of the adapter at `path`; the HID adapter's report
    // lengths too.
    bool connectHid(const char* path);
    bool connectLegacy(const char* path);
    Status takeHold(AdapterLockHold& hold);
    void closeUnlessHeld() noexcept;
    // Opens the first listed adapter the selector matches.
    Status openSelected(const AdapterSelector& selector);
    // Binds the lock of `info`'s adapter, opens its pipes (under the lock
    // where it must be) and records it as opened.
    Status connect(AdapterInfo info, AdapterLockHold* hold);
    // Records what was opened and pins its serial number.
    void opened(AdapterInfo info);
    // The list entry of the adapter found at `path`; kind and path alone when
    // the layer lists none.
    AdapterInfo describe(AdapterKind kind, std::string_view path) const;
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

    AdapterSelector selector_;
    std::optional<AdapterSelector> pinned_;  // the serial number found by the last open
    std::optional<AdapterInfo> adapter_;
    std::shared_ptr<AdapterLock> lock_;
    std::chrono::milliseconds lockTimeout_ = kDefaultLockTimeout;
    std::optional<AdapterLockHolder> lastHolder_;
    AdapterLockHold batchHold_;
};

}  // namespace Korvane::Ravlon::internal
