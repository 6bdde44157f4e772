#include "AdapterBridge.h"

#include <algorithm>

namespace Korvane::Ravlon::virtual_adapter {

namespace {
constexpr const char* kReadPipe = "PIPE00";
constexpr const char* kWritePipe = "PIPE01";
}  // namespace

AdapterBridge::AdapterBridge(std::shared_ptr<UsbIo> engine, Form form)
    : engine_(std::move(engine)), form_(form) {}

AdapterBridge::~AdapterBridge() {
    if (!engine_) return;
    // A handle of -1 was not opened. open() can fail with one pipe already open and leaves that
    // handle for this cleanup.
    if (write_ != -1) engine_->CloseUsbDevice(write_);
    if (read_ != -1) engine_->CloseUsbDevice(read_);
}

bool AdapterBridge::open() {
    char path[UsbIo::kDevicePathSize] = {};
    const bool found =
        form_ == Form::Hid ? engine_->OpenUsbDeviceHID(path) : engine_->OpenUsbDevice(path);
    if (!found) {
        error_ = form_ == Form::Hid ? "the simulated board has no HID adapter"
                                    : "the simulated board has no legacy adapter";
        return false;
    }
    // Guarantees termination even if the engine filled the whole buffer.
    path[UsbIo::kDevicePathSize - 1] = '\0';
    read_ = engine_->OpenUsbFile(path, kReadPipe);
    write_ = engine_->OpenUsbFile(path, kWritePipe);
    if (read_ == -1 || write_ == -1) {
        error_ = "the simulated adapter's pipes did not open";
        return false;
    }
    if (form_ == Form::Hid) {
        engine_->GetReportBufLen(read_, &inLength_, &outLength_);
        // A report needs the id byte and at least one data byte, and must fit the kMaxAnswer
        // buffers of executeHid: 65 is accepted, 67 is not.
        const auto fits = [](std::uint32_t n) { return n >= 2 && n <= kMaxAnswer; };
        if (!fits(inLength_) || !fits(outLength_)) {
            error_ = "the simulated adapter reports unusable report lengths";
            return false;
        }
    }
    return true;
}

std::size_t AdapterBridge::execute(std::span<const std::uint8_t> request,
                                   std::span<std::uint8_t, kMaxAnswer> answer) {
    return form_ == Form::Hid ? executeHid(request, answer) : executeLegacy(request, answer);
}

// The adapter takes whole output reports: a shorter one is padded with zeros,
// a longer one cut to the report length, as the HID class driver would.
std::size_t AdapterBridge::executeHid(std::span<const std::uint8_t> request,
                                      std::span<std::uint8_t, kMaxAnswer> answer) {
    std::array<std::uint8_t, kMaxAnswer> report{};
    std::copy_n(request.begin(), std::min<std::size_t>(request.size(), outLength_), report.begin());
    std::uint32_t written = 0;
    engine_->WriteUsbFile(write_, report.data(), outLength_, &written, 0);
    if (written != outLength_) return 0;

    std::array<std::uint8_t, kMaxAnswer> reply{};
    std::uint32_t count = 0;
    engine_->ReadUsbFile(read_, reply.data(), inLength_, &count, 0);
    if (count != inLength_) return 0;
    // Input reports leave without the report-id byte: the descriptor has none.
    std::fill(answer.begin(), answer.end(), std::uint8_t{0});
    std::copy_n(reply.begin() + 1, std::min<std::size_t>(count - 1, kInputReportSize),
                answer.begin());
    return kInputReportSize;
}

std::size_t AdapterBridge::executeLegacy(std::span<const std::uint8_t> request,
                                         std::span<std::uint8_t, kMaxAnswer> answer) {
    std::array<std::uint8_t, kLegacyFrameSize> frame{};
    // Requests longer than 8 bytes are cut and shorter ones padded with zeros.
    std::copy_n(request.begin(), std::min(request.size(), frame.size()), frame.begin());
    std::uint32_t written = 0;
    engine_->WriteUsbFile(write_, frame.data(), kLegacyFrameSize, &written, 0);

    std::uint32_t count = 0;
    engine_->ReadUsbFile(read_, answer.data(), kLegacyFrameSize, &count, 0);
    // The count read decides the length, so 0 tells the caller that no answer came.
    return std::min<std::size_t>(count, kLegacyFrameSize);
}

}  // namespace Korvane::Ravlon::virtual_adapter
