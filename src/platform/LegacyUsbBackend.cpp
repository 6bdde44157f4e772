// The legacy adapter through libusb (WinUSB on Windows).
//
// The adapter's first interface with a bulk IN and a bulk OUT endpoint is
// claimed; the endpoint addresses come from the configuration descriptor
// because the host may number them differently from the device's firmware.
// A read moves one whole packet from bulk IN into the session's buffer and
// hands out the caller's share of it; the rest waits for the next read, so a
// packet longer than the caller asked for loses nothing.
#include "platform/LegacyUsbBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Ravlon::platform {

namespace {

constexpr std::uint8_t kEndpointIn = 0x80;
constexpr std::uint8_t kTransferBulk = 2;

struct BulkPair {
    int interfaceNumber;
    UsbEndpoint in;
    UsbEndpoint out;
};

std::optional<BulkPair> bulkPairOf(const std::vector<UsbInterface>& interfaces) {
    for (const UsbInterface& interface : interfaces) {
        const UsbEndpoint* in = nullptr;
        const UsbEndpoint* out = nullptr;
        for (const UsbEndpoint& ep : interface.endpoints) {
            if ((ep.attributes & 3) != kTransferBulk) continue;
            const UsbEndpoint*& slot = (ep.address & kEndpointIn) ? in : out;
            if (slot == nullptr) slot = &ep;
        }
        if (in != nullptr && out != nullptr && in->maxPacketSize > 0) {
            return BulkPair{interface.number, *in, *out};
        }
    }
    return std::nullopt;
}

class LegacySession final : public DeviceSession {
public:
    LegacySession(std::unique_ptr<UsbDevice> device, BulkPair pair,
                  const LegacyBackendSettings& settings)
        : device_(std::move(device)),
          pair_(pair),
          packet_(pair.in.maxPacketSize),
          readTimeoutMs_(settings.readTimeoutMs),
          writeTimeoutMs_(settings.writeTimeoutMs) {}

    std::uint32_t write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_ || bytes.empty()) return 0;
        int transferred = 0;
        const UsbResult result =
            device_->bulkWrite(pair_.out.address, bytes, transferred, writeTimeoutMs_);
        settle(result, pair_.out.address);
        return clampedCount(transferred, bytes.size());
    }

    std::uint32_t read(std::span<std::uint8_t> bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes.empty()) return 0;
        if (pendingBegin_ == pendingEnd_) fetchPacket();
        const std::size_t n = std::min(bytes.size(), pendingEnd_ - pendingBegin_);
        std::copy_n(packet_.begin() + static_cast<std::ptrdiff_t>(pendingBegin_), n, bytes.begin());
        pendingBegin_ += n;
        return static_cast<std::uint32_t>(n);
    }

    ReportLengths reportLengths() const override { return LegacyUsbBackend::kFrameLengths; }

    bool gone() const override { return gone_.load(std::memory_order_acquire); }

private:
    void fetchPacket() {
        pendingBegin_ = pendingEnd_ = 0;
        if (!device_) return;
        int transferred = 0;
        const UsbResult result =
            device_->bulkRead(pair_.in.address, packet_, transferred, readTimeoutMs_);
        // A timed-out read may still have moved bytes; they are the adapter's.
        if (result == UsbResult::Ok || result == UsbResult::Timeout) {
            pendingEnd_ = clampedCount(transferred, packet_.size());
        }
        settle(result, pair_.in.address);
    }

    // After a failed transfer: a removed device is closed so nothing waits on
    // it again; a stalled endpoint is cleared for the next transfer.
    void settle(UsbResult result, std::uint8_t endpoint) {
        if (result == UsbResult::NoDevice) {
            device_.reset();
            gone_.store(true, std::memory_order_release);
        } else if (result == UsbResult::Stall) {
            device_->clearHalt(endpoint);
        }
    }

    static std::uint32_t clampedCount(int transferred, std::size_t limit) {
        if (transferred <= 0) return 0;
        return static_cast<std::uint32_t>(
            std::min<std::size_t>(static_cast<std::size_t>(transferred), limit));
    }

    std::mutex mutex_;
    std::unique_ptr<UsbDevice> device_;
    const BulkPair pair_;
    std::vector<std::uint8_t> packet_;  // one bulk IN packet, reused by every read
    std::size_t pendingBegin_ = 0;
    std::size_t pendingEnd_ = 0;
    const unsigned readTimeoutMs_;
    const unsigned writeTimeoutMs_;
    std::atomic<bool> gone_{false};
};

std::string pathOf(const UsbDeviceEntry& entry) {
    if (!entry.path.empty()) return entry.path;
    char text[16];
    std::snprintf(text, sizeof text, "%03u:%03u", unsigned{entry.bus}, unsigned{entry.address});
    return text;
}

}  // namespace

LegacyUsbBackend::LegacyUsbBackend(std::shared_ptr<LibusbApi> api, LegacyBackendSettings settings)
    : api_(std::move(api)), settings_(settings) {}

bool LegacyUsbBackend::findAdapter(std::span<char> path) {
    if (!api_) return false;
    for (const UsbDeviceEntry& entry : api_->enumerate()) {
        if (entry.vendorId != settings_.vendorId || entry.productId != settings_.productId)
            continue;
        const std::string text = pathOf(entry);
        if (text.size() >= path.size()) return false;
        std::memcpy(path.data(), text.c_str(), text.size() + 1);
        return true;
    }
    return false;
}

std::vector<AdapterInfo> LegacyUsbBackend::adapters() {
    std::vector<AdapterInfo> found;
    if (!api_) return found;
    for (const UsbDeviceEntry& entry : api_->enumerate()) {
        if (entry.vendorId != settings_.vendorId || entry.productId != settings_.productId)
            continue;
        UsbDeviceStrings strings = api_->strings(entry);
        AdapterInfo info;
        info.kind = AdapterKind::Legacy;
        info.path = pathOf(entry);
        info.vendorId = entry.vendorId;
        info.productId = entry.productId;
        info.serialNumber = std::move(strings.serialNumber);
        info.manufacturer = std::move(strings.manufacturer);
        info.product = std::move(strings.product);
        info.sharedAcrossProcesses = true;
        found.push_back(std::move(info));
    }
    return found;
}

std::shared_ptr<DeviceSession> LegacyUsbBackend::openSession(const char* path) {
    if (!api_ || path == nullptr) return nullptr;
    // The device at that path must still be the adapter.
    const auto entries = api_->enumerate();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const UsbDeviceEntry& e) {
        return e.vendorId == settings_.vendorId && e.productId == settings_.productId &&
               pathOf(e) == path;
    });
    if (entry == entries.end()) return nullptr;
    std::unique_ptr<UsbDevice> device = api_->open(*entry);
    if (!device) return nullptr;
    const auto pair = bulkPairOf(device->activeConfiguration());
    if (!pair || device->claimInterface(pair->interfaceNumber) != UsbResult::Ok) return nullptr;
    return std::make_shared<LegacySession>(std::move(device), *pair, settings_);
}

}  // namespace Korvane::Ravlon::platform
