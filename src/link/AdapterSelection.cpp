// Which adapter a server object opens: the selector, its text form, and the
// list a layer gives.
#include <string>

#include "ravlon/Adapters.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

namespace {

struct KindPrefix {
    std::string_view prefix;
    AdapterKind kind;
};
constexpr KindPrefix kKindPrefixes[] = {{"hid:", AdapterKind::Hid},
                                        {"legacy:", AdapterKind::Legacy}};

}  // namespace

const char* adapterKindName(AdapterKind kind) noexcept {
    return kind == AdapterKind::Hid ? "hid" : "legacy";
}

AdapterSelector AdapterSelector::bySerial(std::string serial, std::optional<AdapterKind> kind) {
    return AdapterSelector(By::Serial, std::move(serial), kind);
}

AdapterSelector AdapterSelector::byPath(std::string path) {
    return AdapterSelector(By::Path, std::move(path), std::nullopt);
}

AdapterSelector AdapterSelector::entry(const AdapterInfo& info) {
    if (info.serialNumber.empty()) return byPath(info.path);
    return bySerial(info.serialNumber, info.kind);
}

std::optional<AdapterSelector> AdapterSelector::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text == "auto") return first();
    for (const KindPrefix& k : kKindPrefixes) {
        if (!text.starts_with(k.prefix)) continue;
        const std::string_view serial = text.substr(k.prefix.size());
        if (serial.empty()) return std::nullopt;
        // "hid:/dev/hidraw0" is the hardware layer's path of a HID adapter.
        if (serial.front() == '/') return byPath(std::string(text));
        return bySerial(std::string(serial), k.kind);
    }
    return byPath(std::string(text));
}

bool AdapterSelector::matches(const AdapterInfo& info) const {
    if (kind_ && info.kind != *kind_) return false;
    switch (by_) {
        case By::First: return true;
        case By::Serial: return !info.serialNumber.empty() && info.serialNumber == key_;
        case By::Path: return info.path == key_;
    }
    return false;
}

std::string AdapterSelector::describe() const {
    switch (by_) {
        case By::First: return "auto";
        case By::Serial:
            return kind_ ? std::string(adapterKindName(*kind_)) + ":" + key_ : "serial " + key_;
        case By::Path: return key_;
    }
    return {};
}

std::optional<AdapterInfo> AdapterCatalog::describeAdapter(AdapterKind kind,
                                                           std::string_view path) {
    for (AdapterInfo& info : listAdapters()) {
        if (info.kind == kind && info.path == path) return std::move(info);
    }
    return std::nullopt;
}

std::vector<AdapterInfo> listAdapters(UsbIo& usb) {
    auto* catalog = dynamic_cast<AdapterCatalog*>(&usb);
    if (catalog == nullptr) return {};
    return catalog->listAdapters();
}

std::string describeHolder(const std::optional<AdapterLockHolder>& holder) {
    if (!holder || holder->pid <= 0) return "held by another process";
    std::string text = "held by process " + std::to_string(holder->pid);
    if (!holder->program.empty()) text += " (" + holder->program + ")";
    return text;
}

}  // namespace Korvane::Ravlon
