// The HID adapter through hidapi.
//
// The adapter is matched by vendor and product id only: hidraw may report bus
// type 0 and interface -1 for it. Its report lengths come from its report
// descriptor. Reads present each input report with the report id byte in
// front, as callers of the USB layer expect, also when the device does not
// number its reports (hidapi then delivers the report without it).
#include "platform/HidBackend.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/ReportDescriptor.h"

namespace Korvane::Ravlon::platform {

namespace {

constexpr std::size_t kMaxDescriptorSize = 4096;

class HidSession final : public DeviceSession {
public:
    HidSession(std::unique_ptr<HidDevice> device, ReportLayout layout, int readTimeoutMs)
        : device_(std::move(device)), layout_(layout), readTimeoutMs_(readTimeoutMs) {}

    std::uint32_t write(std::span<const std::uint8_t> report) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_ || report.empty()) return 0;
        discardPending();
        if (!device_) return 0;
        return delivered(device_->write(report));
    }

    std::uint32_t read(std::span<std::uint8_t> report) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_ || report.empty()) return 0;
        if (layout_.numbered) return delivered(device_->read(report, readTimeoutMs_));
        if (report.size() < 2) return 0;
        const std::uint32_t count = delivered(device_->read(report.subspan(1), readTimeoutMs_));
        if (count == 0) return 0;
        report[0] = 0;
        return count + 1;
    }

    ReportLengths reportLengths() const override {
        return {layout_.inputLength, layout_.outputLength};
    }

    bool gone() const override { return gone_.load(std::memory_order_acquire); }

private:
    // Input reports waiting before a request is sent answer nothing of it:
    // the late answer of an exchange given up, or the answers to another
    // process's requests, which hidraw hands to every reader of the device
    // while that process held the adapter. They are read away unseen (a read
    // that does not wait), at most as many as the kernel keeps.
    void discardPending() {
        std::array<std::uint8_t, kMaxReport> scratch{};
        for (int i = 0; i < kMaxPending && device_; ++i) {
            if (delivered(device_->read(scratch, 0)) == 0) return;
        }
    }

    static constexpr std::size_t kMaxReport = 256;
    static constexpr int kMaxPending = 64;

    // A hidapi count: negative means the device failed or went away, which
    // closes it so that nothing waits on it again.
    std::uint32_t delivered(int result) {
        if (result >= 0) return static_cast<std::uint32_t>(result);
        device_.reset();
        gone_.store(true, std::memory_order_release);
        return 0;
    }

    std::mutex mutex_;
    std::unique_ptr<HidDevice> device_;
    const ReportLayout layout_;
    const int readTimeoutMs_;
    std::atomic<bool> gone_{false};
};

ReportLayout layoutOf(HidDevice& device) {
    std::array<std::uint8_t, kMaxDescriptorSize> descriptor{};
    const int size = device.reportDescriptor(descriptor);
    if (size > 0 && static_cast<std::size_t>(size) <= descriptor.size()) {
        const auto layout =
            parseReportDescriptor(std::span(descriptor).first(static_cast<std::size_t>(size)));
        if (layout) return *layout;
    }
    return {HidBackend::kFallbackLengths.input, HidBackend::kFallbackLengths.output, false};
}

}  // namespace

HidBackend::HidBackend(std::shared_ptr<HidApi> api, HidBackendSettings settings)
    : api_(std::move(api)), settings_(settings) {}

bool HidBackend::findAdapter(std::span<char> path) {
    if (!api_) return false;
    for (const HidDeviceEntry& entry : api_->enumerate(settings_.vendorId, settings_.productId)) {
        if (entry.vendorId != settings_.vendorId || entry.productId != settings_.productId)
            continue;
        // A path the caller cannot hold whole would open nothing.
        if (entry.path.empty() || entry.path.size() >= path.size()) continue;
        std::memcpy(path.data(), entry.path.c_str(), entry.path.size() + 1);
        return true;
    }
    return false;
}

std::vector<AdapterInfo> HidBackend::adapters() {
    std::vector<AdapterInfo> found;
    if (!api_) return found;
    for (HidDeviceEntry& entry : api_->enumerate(settings_.vendorId, settings_.productId)) {
        if (entry.vendorId != settings_.vendorId || entry.productId != settings_.productId)
            continue;
        if (entry.path.empty()) continue;
        AdapterInfo info;
        info.kind = AdapterKind::Hid;
        info.path = std::move(entry.path);
        info.vendorId = entry.vendorId;
        info.productId = entry.productId;
        info.serialNumber = std::move(entry.serialNumber);
        info.manufacturer = std::move(entry.manufacturer);
        info.product = std::move(entry.product);
        info.interfaceNumber = entry.interfaceNumber;
        info.sharedAcrossProcesses = true;
        found.push_back(std::move(info));
    }
    return found;
}

std::shared_ptr<DeviceSession> HidBackend::openSession(const char* path) {
    if (!api_ || path == nullptr) return nullptr;
    std::unique_ptr<HidDevice> device = api_->open(path);
    if (!device) return nullptr;
    const ReportLayout layout = layoutOf(*device);
    return std::make_shared<HidSession>(std::move(device), layout, settings_.readTimeoutMs);
}

}  // namespace Korvane::Ravlon::platform
