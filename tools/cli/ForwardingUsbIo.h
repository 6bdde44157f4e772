// A USB access layer that hands every call to another one; a layer that
// watches or alters a few calls derives from it and overrides only those.
#pragma once

#include <cstdint>
#include <memory>

#include "ravlon/Adapters.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon::cli {

// The list of adapters is handed on too, so that a selection opens through it.
class ForwardingUsbIo : public UsbIo, public AdapterCatalog {
public:
    // Shares ownership, so the inner layer lives at least as long as this object. It must not be
    // null, since every call goes through it.
    explicit ForwardingUsbIo(std::shared_ptr<UsbIo> inner) : inner_(std::move(inner)) {}

    bool OpenUsbDeviceHID(char* devicePath) override {
        return inner_->OpenUsbDeviceHID(devicePath);
    }
    bool OpenUsbDevice(char* devicePath) override { return inner_->OpenUsbDevice(devicePath); }
    std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) override {
        return inner_->OpenUsbFile(devicePath, pipeName);
    }
    void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                         std::uint32_t* outLength) override {
        inner_->GetReportBufLen(handle, inLength, outLength);
    }
    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override {
        return inner_->WriteUsbFile(handle, buffer, length, written, overlapped);
    }
    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t overlapped) override {
        return inner_->ReadUsbFile(handle, buffer, length, read, overlapped);
    }
    void CloseUsbDevice(std::intptr_t handle) override { inner_->CloseUsbDevice(handle); }

    std::vector<AdapterInfo> listAdapters() override {
        return ::Korvane::Ravlon::listAdapters(*inner_);
    }
    std::optional<AdapterInfo> describeAdapter(AdapterKind kind, std::string_view path) override {
        auto* catalog = dynamic_cast<AdapterCatalog*>(inner_.get());
        return catalog ? catalog->describeAdapter(kind, path) : std::nullopt;
    }

private:
    // Private, so derived layers reach the inner one only through the methods above.
    std::shared_ptr<UsbIo> inner_;
};

}  // namespace Korvane::Ravlon::cli
