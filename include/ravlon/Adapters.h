// The adapters present on this host, and which one a server object opens.
//
// A USB access layer that can list its adapters implements AdapterCatalog
// beside UsbIo's seven operations (UsbIoForwarding does it for every layer
// derived from it). listAdapters() asks a layer for that list; a server
// object told beforehand which adapter to open (Ravlon::selectAdapter) opens
// exactly that one, or reports NoUSB:
//
//     for (const AdapterInfo& a : listAdapters()) std::cout << a.serialNumber << '\n';
//     Ravlon server;
//     server.selectAdapter(AdapterSelector::bySerial("A1B2C3"));
//     server.OpenPort();
//
// Other processes on the host may use the same adapter. Every guarded
// operation, every ExclusiveBus hold and every batch (from its first queued
// pair to the flush) therefore also holds the adapter's lock, which other
// processes see; a process that waits longer than the server's lock timeout
// gets Busy. Layers whose adapters no other process can reach (the simulated
// adapter) use no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlon/Export.h"

namespace Korvane::Ravlon {

class UsbIo;

// The two kinds of adapter: OpenUsbDeviceHID looks for the HID adapter,
// OpenUsbDevice for the legacy one.
enum class AdapterKind : std::uint8_t { Hid, Legacy };

// "hid" or "legacy".
RAVLON_API const char* adapterKindName(AdapterKind kind) noexcept;

// One adapter present, as its USB access layer sees it.
struct AdapterInfo {
    AdapterKind kind = AdapterKind::Hid;
    // What OpenUsbFile takes to open this adapter's pipes.
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // Empty when the adapter reports none.
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    // HID: the USB interface number; -1 when unknown, and for the legacy adapter.
    int interfaceNumber = -1;
    // True when other processes can open this adapter too, so that the
    // operations on it take its lock.
    bool sharedAcrossProcesses = false;

    friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

// Which adapter a server object opens.
class RAVLON_API AdapterSelector {
public:
    enum class By : std::uint8_t { First, Serial, Path };

    // The first HID adapter, else (with oldDongle) the first legacy one.
    AdapterSelector() = default;
    static AdapterSelector first() { return {}; }
    // The adapter with this serial number; of this kind only, when given.
    static AdapterSelector bySerial(std::string serial,
                                    std::optional<AdapterKind> kind = std::nullopt);
    // The adapter at this path (as AdapterInfo::path shows it).
    static AdapterSelector byPath(std::string path);
    // The adapter this entry describes, found again by its serial number
    // (after an unplug its path may change), by its path when it has none.
    static AdapterSelector entry(const AdapterInfo& info);

    // Reads "auto", "hid:SERIAL", "legacy:SERIAL" or a device path (also
    // "hid:/dev/hidrawN", as the hardware layer lists HID adapters); nullopt
    // for an empty text or a kind prefix with no serial after it.
    static std::optional<AdapterSelector> parse(std::string_view text);

    By by() const noexcept { return by_; }
    const std::string& key() const noexcept { return key_; }
    std::optional<AdapterKind> kind() const noexcept { return kind_; }
    bool matches(const AdapterInfo& info) const;
    // "auto", "hid:SERIAL", "serial SERIAL" or the path: for messages.
    std::string describe() const;

    friend bool operator==(const AdapterSelector&, const AdapterSelector&) = default;

private:
    AdapterSelector(By by, std::string key, std::optional<AdapterKind> kind)
        : by_(by), key_(std::move(key)), kind_(kind) {}

    By by_ = By::First;
    std::string key_;
    std::optional<AdapterKind> kind_;
};

// The addition beside UsbIo's seven operations that lists the adapters a
// layer can open. UsbIoForwarding implements it for every layer derived from
// it; a layer of one's own may implement it beside UsbIo.
class RAVLON_API AdapterCatalog {
public:
    virtual ~AdapterCatalog() = default;
    // Every adapter present, HID adapters first.
    virtual std::vector<AdapterInfo> listAdapters() = 0;

    // The list entry of the adapter of that kind at that path (as the two
    // find calls of UsbIo wrote it); nullopt when the list has none, or
    // knows no more of it than its kind and path. The default searches
    // listAdapters().
    virtual std::optional<AdapterInfo> describeAdapter(AdapterKind kind, std::string_view path);
};

// The adapters `usb` can open; empty when it lists none (it implements no
// AdapterCatalog).
RAVLON_API std::vector<AdapterInfo> listAdapters(UsbIo& usb);
// The adapters of the process-wide default layer (defaultUsbIo()).
RAVLON_API std::vector<AdapterInfo> listAdapters();

// Who held an adapter's lock when a wait for it ran out.
struct AdapterLockHolder {
    std::int64_t pid = 0;
    // The name the holding process gave itself (setAdapterLockName), or
    // empty when the lock file does not record it.
    std::string program;
};

// "held by process N (NAME)", or "held by process N" with no name, or
// "held by another process" when not even the process is known.
RAVLON_API std::string describeHolder(const std::optional<AdapterLockHolder>& holder);

// The name this process records in the lock files it uses, shown to other
// processes that wait for it ("ravlon serve", say). Applies to lock files
// opened after the call; the default is the program's name.
RAVLON_API void setAdapterLockName(std::string_view name);

// How long an operation waits for an adapter's lock before it gives up with
// Busy, unless a server object sets its own (Ravlon::setLockTimeout).
inline constexpr std::chrono::milliseconds kDefaultLockTimeout{2000};

}  // namespace Korvane::Ravlon
