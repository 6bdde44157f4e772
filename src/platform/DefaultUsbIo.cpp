// The process-wide default USB access layer used by Ravlon().
#include <mutex>

#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

namespace {

// A layer behind which no adapter is ever found.
class NoAdapterUsbIo final : public UsbIo {
public:
    bool OpenUsbDeviceHID(char*) override { return false; }
    bool OpenUsbDevice(char*) override { return false; }
    std::int32_t OpenUsbFile(const char*, const char*) override { return -1; }
    void GetReportBufLen(std::intptr_t, std::uint32_t*, std::uint32_t*) override {}
    std::int32_t WriteUsbFile(std::intptr_t, const std::uint8_t*, std::uint32_t,
                              std::uint32_t* written, std::intptr_t) override {
        if (written) *written = 0;
        return 0;
    }
    std::int32_t ReadUsbFile(std::intptr_t, std::uint8_t*, std::uint32_t, std::uint32_t* read,
                             std::intptr_t) override {
        if (read) *read = 0;
        return 0;
    }
    void CloseUsbDevice(std::intptr_t) override {}
};

std::mutex defaultMutex;
std::shared_ptr<UsbIo> replacement;

std::shared_ptr<UsbIo> builtInDefault() {
    static const std::shared_ptr<UsbIo> instance = std::make_shared<NoAdapterUsbIo>();
    return instance;
}

}  // namespace

std::shared_ptr<UsbIo> defaultUsbIo() {
    std::lock_guard<std::mutex> lock(defaultMutex);
    return replacement ? replacement : builtInDefault();
}

void setDefaultUsbIo(std::shared_ptr<UsbIo> usb) {
    std::lock_guard<std::mutex> lock(defaultMutex);
    replacement = std::move(usb);
}

}  // namespace Korvane::Ravlon
