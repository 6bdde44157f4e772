// Both Windows backends against a recorded adapter: the Win32 calls they make
// (SetupAPI, the file calls, hid.dll, winusb.dll) go to a table that plays
// the adapter's part from a recording of its exchanges (the request bytes
// the library must send, the answers the adapter gave), so that enumeration
// with serial numbers, a register read and write, a timeout and an unplug in
// the middle of a session are checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HardwareUsbIo.h"
#include "platform/HidApi.h"
#include "platform/HidBackend.h"
#include "platform/InterprocessLock.h"
#include "platform/LegacyUsbBackend.h"
#include "platform/LibusbApi.h"
#include "platform/Win32Calls.h"
#include "ravlon/Ravlon.h"
#include "support/PrivateLockFolder.h"

namespace Korvane::Ravlon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kHidPid = 0x0001;
constexpr std::uint16_t kLegacyPid = 0x0002;
constexpr int kHidTimeoutMs = 20;
constexpr unsigned kLegacyReadTimeoutMs = 17;
constexpr unsigned kLegacyWriteTimeoutMs = 900;

constexpr GUID kHidClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One exchange of the recording: what the library sent, what came back.
struct Exchange {
    Bytes request;
    Bytes answer;
};

// Recorded on the HID adapter (report id 0 and a 64-byte report each way,
// zeros after the last byte shown): READ_VOUT (0x8B) of the device at 0xB0
// as a word read, which answers 0x0267, and VOUT_COMMAND (0x21) written 0x0300.
const std::vector<Exchange> kHidReadVout{
    {{0x00, 0x05, 0x08, 0xB0, 0x00, 0x8B, 0x08, 0xB1, 0x09, 0x00, 0x11},
     {0x00, 0x01, 0x08, 0xB0, 0x00, 0x8B, 0x08, 0xB1, 0x09, 0x67, 0x11, 0x02}}};
const std::vector<Exchange> kHidWriteVoutCommand{
    {{0x00, 0x24, 0x08, 0xB0, 0x00, 0x21, 0x00, 0x00, 0x10, 0x03},
     {0x00, 0x21, 0x08, 0xB0, 0x00, 0x21, 0x00, 0x00, 0x10, 0x03}}};
// The same two transactions on the legacy adapter, in 8-byte frames.
const std::vector<Exchange> kLegacyReadVout{{{0x02, 0x08, 0xB0, 0x00, 0x8B, 0x00, 0x00, 0x00},
                                             {0x01, 0x08, 0xB0, 0x00, 0x8B, 0x00, 0x00, 0x00}},
                                            {{0x23, 0x08, 0xB1, 0x09, 0x00, 0x11, 0x00, 0x00},
                                             {0x21, 0x08, 0xB1, 0x09, 0x67, 0x11, 0x02, 0x00}}};
const std::vector<Exchange> kLegacyWriteVoutCommand{
    {{0x42, 0x08, 0xB0, 0x00, 0x21, 0x00, 0x00, 0x00},
     {0x41, 0x08, 0xB0, 0x00, 0x21, 0x00, 0x00, 0x00}},
    {{0x62, 0x00, 0x00, 0x10, 0x03, 0x00, 0x00, 0x00},
     {0x61, 0x00, 0x00, 0x10, 0x03, 0x00, 0x00, 0x00}}};

Bytes padded(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// The frame's header (behind the HID report id) carries a sequence number in
// its top three bits, counted on by the process from frame to frame. The
// recording starts at 0; played back, its numbers start where the process
// has got to.
constexpr std::uint8_t kSequenceBits = 0xE0;
std::size_t headerAt(std::size_t width) { return width == 8 ? 0 : 1; }
Bytes renumbered(Bytes frame, std::size_t width, std::uint8_t base) {
    std::uint8_t& header = frame.at(headerAt(width));
    const auto sequence = static_cast<std::uint8_t>(((header >> 5) + base) & 7);
    header = static_cast<std::uint8_t>((header & ~kSequenceBits) | (sequence << 5));
    return padded(std::move(frame), width);
}

// A device the fake system shows.
struct FakeDevice {
    std::string path;
    bool hid;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::wstring serial;
    std::wstring manufacturer = L"Korvane";
    std::wstring product = L"Adapter";
};

// The recorded adapter and the system around it. The table's functions are
// plain function pointers, so they reach the one fake of the running test.
struct FakeSystem {
    std::vector<FakeDevice> devices;
    std::deque<Exchange> recording;  // what is still to come
    bool unplugged = false;
    // The sequence number of the first frame of the session: the recording's
    // 0 is played as it.
    std::optional<std::uint8_t> base;

    // What the library did.
    std::vector<Bytes> sent;
    std::vector<std::string> opened;
    int openHandles = 0;
    int openSets = 0;
    int cancels = 0;
    std::vector<std::pair<UCHAR, ULONG>> pipeTimeouts;  // (pipe, ms) as set

    // The answer the adapter has ready, and a read waiting for one.
    std::deque<Bytes> answers;
    OVERLAPPED* pending = nullptr;
    bool pendingCancelled = false;

    static FakeSystem* current;

    // A request the recording expects brings its recorded answer; any
    // other request goes unanswered, as a real adapter would not echo it.
    void receive(const UCHAR* data, std::size_t size, std::size_t width) {
        sent.emplace_back(data, data + size);
        if (!base && size > headerAt(width)) base = sent.back()[headerAt(width)] >> 5;
        if (recording.empty() || !base) return;
        if (sent.back() != renumbered(recording.front().request, width, *base)) return;
        answers.push_back(renumbered(recording.front().answer, width, *base));
        recording.pop_front();
    }

    const FakeDevice* deviceOf(HANDLE handle) const {
        const auto index = reinterpret_cast<std::uintptr_t>(handle) - kHandleBase;
        return index < devices.size() ? &devices[index] : nullptr;
    }

    static constexpr std::uintptr_t kHandleBase = 0x1000;
    static constexpr std::size_t kHidReport = 65;
    static constexpr std::size_t kLegacyFrame = 8;
    static constexpr std::size_t kBulkPacket = 64;
};
FakeSystem* FakeSystem::current = nullptr;

FakeSystem& fake() { return *FakeSystem::current; }

bool isHidClass(const GUID* guid) { return std::memcmp(guid, &kHidClass, sizeof(GUID)) == 0; }

std::vector<const FakeDevice*> devicesOfClass(const GUID* guid) {
    std::vector<const FakeDevice*> listed;
    if (fake().unplugged) return listed;
    for (const FakeDevice& d : fake().devices) {
        if (d.hid == isHidClass(guid)) listed.push_back(&d);
    }
    return listed;
}

// --- SetupAPI -------------------------------------------------------------
// A device information set is the class GUID it lists, kept by the fake.
GUID listedClass{};

HDEVINFO WINAPI getClassDevs(const GUID* guid, PCSTR, HWND, DWORD flags) {
    EXPECT_EQ(flags, DWORD{DIGCF_PRESENT | DIGCF_DEVICEINTERFACE});
    listedClass = *guid;
    ++fake().openSets;
    return reinterpret_cast<HDEVINFO>(&listedClass);
}
WINBOOL WINAPI enumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                    PSP_DEVICE_INTERFACE_DATA data) {
    if (index >= devicesOfClass(guid).size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->Reserved = index;
    return TRUE;
}
WINBOOL WINAPI getDeviceInterfaceDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                        PDWORD required, PSP_DEVINFO_DATA) {
    const std::string& path = devicesOfClass(&listedClass).at(data->Reserved)->path;
    const DWORD needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                         static_cast<DWORD>(path.size()) + 1;
    if (required != nullptr) *required = needed;
    if (detail == nullptr || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    EXPECT_EQ(detail->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}
WINBOOL WINAPI destroyDeviceInfoList(HDEVINFO) {
    --fake().openSets;
    return TRUE;
}

// --- Files and overlapped transfers ----------------------------------------
HANDLE WINAPI createFile(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    for (std::size_t k = 0; k < fake().devices.size() && !fake().unplugged; ++k) {
        if (fake().devices[k].path != path) continue;
        fake().opened.emplace_back(path);
        ++fake().openHandles;
        return reinterpret_cast<HANDLE>(FakeSystem::kHandleBase + k);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}
WINBOOL WINAPI closeHandle(HANDLE) {
    --fake().openHandles;
    return TRUE;
}
WINBOOL WINAPI writeFile(HANDLE, LPCVOID data, DWORD size, LPDWORD, LPOVERLAPPED transfer) {
    if (fake().unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    fake().receive(static_cast<const UCHAR*>(data), size, FakeSystem::kHidReport);
    transfer->Internal = 0;
    transfer->InternalHigh = size;
    SetEvent(transfer->hEvent);
    return TRUE;
}
WINBOOL WINAPI readFile(HANDLE, LPVOID data, DWORD size, LPDWORD, LPOVERLAPPED transfer) {
    if (fake().unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (fake().answers.empty()) {
        // Nothing to read: the transfer waits until the caller gives up.
        fake().pending = transfer;
        fake().pendingCancelled = false;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    const Bytes answer = fake().answers.front();
    fake().answers.pop_front();
    const std::size_t n = std::min<std::size_t>(answer.size(), size);
    std::memcpy(data, answer.data(), n);
    transfer->Internal = 0;
    transfer->InternalHigh = n;
    SetEvent(transfer->hEvent);
    return TRUE;
}
WINBOOL WINAPI getOverlappedResult(HANDLE, LPOVERLAPPED transfer, LPDWORD moved, WINBOOL) {
    if (transfer == fake().pending) {
        fake().pending = nullptr;
        EXPECT_TRUE(fake().pendingCancelled) << "a waiting transfer ended without CancelIo";
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    *moved = static_cast<DWORD>(transfer->InternalHigh);
    return TRUE;
}
WINBOOL WINAPI cancelIo(HANDLE) {
    ++fake().cancels;
    fake().pendingCancelled = true;
    return TRUE;
}

// --- hid.dll -----------------------------------------------------------------
void WINAPI hidGuid(LPGUID guid) { *guid = kHidClass; }
BOOLEAN WINAPI hidAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    const FakeDevice* device = fake().deviceOf(handle);
    if (device == nullptr) return FALSE;
    attributes->VendorID = device->vendorId;
    attributes->ProductID = device->productId;
    return TRUE;
}
BOOLEAN copyString(const std::wstring& text, PVOID buffer, ULONG size) {
    if (text.empty() || (text.size() + 1) * sizeof(wchar_t) > size) return FALSE;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return TRUE;
}
BOOLEAN WINAPI hidSerialNumber(HANDLE handle, PVOID buffer, ULONG size) {
    const FakeDevice* device = fake().deviceOf(handle);
    return device != nullptr && copyString(device->serial, buffer, size);
}
BOOLEAN WINAPI hidManufacturer(HANDLE handle, PVOID buffer, ULONG size) {
    const FakeDevice* device = fake().deviceOf(handle);
    return device != nullptr && copyString(device->manufacturer, buffer, size);
}
BOOLEAN WINAPI hidProduct(HANDLE handle, PVOID buffer, ULONG size) {
    const FakeDevice* device = fake().deviceOf(handle);
    return device != nullptr && copyString(device->product, buffer, size);
}
PHIDP_PREPARSED_DATA preparsedMarker = reinterpret_cast<PHIDP_PREPARSED_DATA>(&listedClass);
BOOLEAN WINAPI hidPreparsedData(HANDLE, PHIDP_PREPARSED_DATA* data) {
    *data = preparsedMarker;
    return TRUE;
}
BOOLEAN WINAPI hidFreePreparsedData(PHIDP_PREPARSED_DATA data) { return data == preparsedMarker; }
NTSTATUS WINAPI hidCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    EXPECT_EQ(data, preparsedMarker);
    caps->InputReportByteLength = FakeSystem::kHidReport;
    caps->OutputReportByteLength = FakeSystem::kHidReport;
    return HIDP_STATUS_SUCCESS;
}

// --- winusb.dll --------------------------------------------------------------
// The interface handle is the file handle's device, shifted.
constexpr std::uintptr_t kUsbShift = 0x100;
const FakeDevice* usbDeviceOf(WINUSB_INTERFACE_HANDLE usb) {
    return fake().deviceOf(
        reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(usb) - kUsbShift));
}
constexpr UCHAR kPipeOut = 0x02;
constexpr UCHAR kPipeIn = 0x81;

WINBOOL WINAPI usbInitialize(HANDLE file, PWINUSB_INTERFACE_HANDLE usb) {
    if (fake().deviceOf(file) == nullptr) return FALSE;
    *usb = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(reinterpret_cast<std::uintptr_t>(file) +
                                                     kUsbShift);
    ++fake().openHandles;
    return TRUE;
}
WINBOOL WINAPI usbFree(WINUSB_INTERFACE_HANDLE) {
    --fake().openHandles;
    return TRUE;
}
WINBOOL WINAPI usbDescriptor(WINUSB_INTERFACE_HANDLE usb, UCHAR type, UCHAR index, USHORT language,
                             PUCHAR buffer, ULONG size, PULONG length) {
    const FakeDevice* device = usbDeviceOf(usb);
    if (device == nullptr) return FALSE;
    Bytes descriptor;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
        // iManufacturer 1, iProduct 2, iSerialNumber 3 (0 when it has none).
        descriptor = {18,
                      1,
                      0x00,
                      0x02,
                      0xFF,
                      0,
                      0,
                      64,
                      0x09,
                      0x12,
                      0x02,
                      0x00,
                      0x00,
                      1,
                      1,
                      2,
                      static_cast<std::uint8_t>(device->serial.empty() ? 0 : 3),
                      1};
    } else if (type == USB_STRING_DESCRIPTOR_TYPE && index >= 1 && index <= 3) {
        EXPECT_EQ(language, 0x0409);
        const std::wstring& text = index == 1   ? device->manufacturer
                                   : index == 2 ? device->product
                                                : device->serial;
        descriptor = {static_cast<std::uint8_t>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
        for (wchar_t c : text) {
            descriptor.push_back(static_cast<std::uint8_t>(c & 0xFF));
            descriptor.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    } else {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *length = std::min<ULONG>(size, static_cast<ULONG>(descriptor.size()));
    std::memcpy(buffer, descriptor.data(), *length);
    return TRUE;
}
WINBOOL WINAPI usbInterfaceSettings(WINUSB_INTERFACE_HANDLE, UCHAR alternate,
                                    PUSB_INTERFACE_DESCRIPTOR setting) {
    if (alternate != 0) return FALSE;
    *setting = {};
    setting->bInterfaceNumber = 0;
    setting->bNumEndpoints = 2;
    return TRUE;
}
WINBOOL WINAPI usbPipe(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
    if (index > 1) return FALSE;
    pipe->PipeType = UsbdPipeTypeBulk;
    pipe->PipeId = index == 0 ? kPipeIn : kPipeOut;
    pipe->MaximumPacketSize = FakeSystem::kBulkPacket;
    pipe->Interval = 0;
    return TRUE;
}
WINBOOL WINAPI usbSetPipePolicy(WINUSB_INTERFACE_HANDLE, UCHAR pipe, ULONG policy, ULONG size,
                                PVOID value) {
    EXPECT_EQ(policy, ULONG{PIPE_TRANSFER_TIMEOUT});
    EXPECT_EQ(size, sizeof(ULONG));
    fake().pipeTimeouts.emplace_back(pipe, *static_cast<ULONG*>(value));
    return TRUE;
}
WINBOOL WINAPI usbWritePipe(WINUSB_INTERFACE_HANDLE, UCHAR pipe, PUCHAR data, ULONG size,
                            PULONG moved, LPOVERLAPPED) {
    *moved = 0;
    if (fake().unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    EXPECT_EQ(pipe, kPipeOut);
    fake().receive(data, size, FakeSystem::kLegacyFrame);
    *moved = size;
    return TRUE;
}
WINBOOL WINAPI usbReadPipe(WINUSB_INTERFACE_HANDLE, UCHAR pipe, PUCHAR data, ULONG size,
                           PULONG moved, LPOVERLAPPED) {
    *moved = 0;
    if (fake().unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    EXPECT_EQ(pipe, kPipeIn);
    EXPECT_EQ(size, FakeSystem::kBulkPacket);  // one whole packet
    if (fake().answers.empty()) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    const Bytes answer = fake().answers.front();
    fake().answers.pop_front();
    *moved = std::min<ULONG>(size, static_cast<ULONG>(answer.size()));
    std::memcpy(data, answer.data(), *moved);
    return TRUE;
}
WINBOOL WINAPI usbResetPipe(WINUSB_INTERFACE_HANDLE, UCHAR) { return TRUE; }

const Win32Calls kRecordedCalls{
    getClassDevs,
    enumDeviceInterfaces,
    getDeviceInterfaceDetail,
    destroyDeviceInfoList,
    createFile,
    closeHandle,
    readFile,
    writeFile,
    getOverlappedResult,
    cancelIo,
    hidGuid,
    hidAttributes,
    hidSerialNumber,
    hidManufacturer,
    hidProduct,
    hidPreparsedData,
    hidFreePreparsedData,
    hidCaps,
    usbInitialize,
    usbFree,
    usbDescriptor,
    usbInterfaceSettings,
    usbPipe,
    usbSetPipePolicy,
    usbReadPipe,
    usbWritePipe,
    usbResetPipe,
};

const std::string kHidPathA =
    R"(\\?\hid#vid_1209&pid_0001#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::string kHidPathB =
    R"(\\?\hid#vid_1209&pid_0001#7&4d5e6f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::string kUsbPathA =
    R"(\\?\usb#vid_1209&pid_0002#LA-0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
const std::string kUsbPathB =
    R"(\\?\usb#vid_1209&pid_0002#LA-0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";

struct Recorded : ::testing::Test {
    // Test processes run side by side and play the same serial numbers.
    testing::PrivateLockFolder locks;
    FakeSystem system;
    std::shared_ptr<HardwareUsbIo> usb;

    Recorded() {
        FakeSystem::current = &system;
        system.devices = {
            // The system's own HID interfaces (wine shows two) and a device
            // that is not an adapter.
            {R"(\\?\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})", true,
             0x845E, 0x0001, L""},
            {R"(\\?\usb#vid_046d&pid_c52b#5&2a0b&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
             false, 0x046D, 0xC52B, L""},
            {kHidPathA, true, kVid, kHidPid, L"HA-0001"},
            {kHidPathB, true, kVid, kHidPid, L"HA-0002"},
            {kUsbPathA, false, kVid, kLegacyPid, L"LA-0001"},
            {kUsbPathB, false, kVid, kLegacyPid, L"LA-0002"},
        };
        usb = std::make_shared<HardwareUsbIo>(
            std::make_unique<HidBackend>(makeWinHidLibrary(kRecordedCalls),
                                         HidBackendSettings{kVid, kHidPid, kHidTimeoutMs}),
            std::make_unique<LegacyUsbBackend>(
                makeWinUsbLibrary(kRecordedCalls),
                LegacyBackendSettings{kVid, kLegacyPid, kLegacyReadTimeoutMs,
                                      kLegacyWriteTimeoutMs}));
    }
    ~Recorded() override { FakeSystem::current = nullptr; }

    void play(const std::vector<Exchange>& exchanges) {
        system.recording.insert(system.recording.end(), exchanges.begin(), exchanges.end());
    }
    std::vector<Bytes> requestsOf(const std::vector<Exchange>& exchanges, std::size_t width) const {
        std::vector<Bytes> requests;
        for (const Exchange& e : exchanges) {
            requests.push_back(renumbered(e.request, width, system.base.value_or(0)));
        }
        return requests;
    }
};

TEST_F(Recorded, EnumerationListsBothKindsWithTheirSerialNumbers) {
    const std::vector<AdapterInfo> found = listAdapters(*usb);
    struct Expected {
        AdapterKind kind;
        std::string path;
        std::string serial;
    };
    const std::vector<Expected> expected{
        {AdapterKind::Hid, "hid:" + kHidPathA, "HA-0001"},
        {AdapterKind::Hid, "hid:" + kHidPathB, "HA-0002"},
        {AdapterKind::Legacy, "usb:" + kUsbPathA, "LA-0001"},
        {AdapterKind::Legacy, "usb:" + kUsbPathB, "LA-0002"},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(expected[k].path);
        EXPECT_EQ(found[k].kind, expected[k].kind);
        EXPECT_EQ(found[k].path, expected[k].path);
        EXPECT_EQ(found[k].serialNumber, expected[k].serial);
        EXPECT_EQ(found[k].vendorId, kVid);
        EXPECT_EQ(found[k].manufacturer, "Korvane");
        EXPECT_EQ(found[k].product, "Adapter");
    }
    // Every handle and device set the listing opened is closed again.
    EXPECT_EQ(system.openHandles, 0);
    EXPECT_EQ(system.openSets, 0);
}

TEST_F(Recorded, LegacySerialComesFromThePathWhenTheDeviceCannotBeOpened) {
    // Another program holds the adapter: WinUSB will not open it, and Windows
    // keeps the serial number in the device path.
    const auto library = makeWinUsbLibrary(kRecordedCalls);
    UsbDeviceEntry held{0, 0, kVid, kLegacyPid, kUsbPathB};
    system.devices.erase(system.devices.begin() + 5);
    EXPECT_EQ(library->strings(held).serialNumber, "LA-0002");
    // A made-up instance id (with '&') is no serial number.
    held.path = R"(\\?\usb#vid_1209&pid_0002#5&2a0b&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
    EXPECT_EQ(library->strings(held).serialNumber, "");
}

struct Transactions {
    const char* name;
    bool legacy;
    const std::vector<Exchange>* read;
    const std::vector<Exchange>* write;
    std::size_t width;
};

struct RecordedServer : Recorded, ::testing::WithParamInterface<Transactions> {
    Ravlon server{usb};

    RecordedServer() {
        server.oldDongle = GetParam().legacy;
        // The second adapter of the kind, chosen by its serial number.
        server.selectAdapter(
            AdapterSelector::bySerial(GetParam().legacy ? "LA-0002" : "HA-0002",
                                      GetParam().legacy ? AdapterKind::Legacy : AdapterKind::Hid));
    }
    const std::string& chosenPath() const { return GetParam().legacy ? kUsbPathB : kHidPathB; }
};

TEST_P(RecordedServer, ReadsAndWritesARegisterByteForByte) {
    ASSERT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(server.getHID(), !GetParam().legacy);
    EXPECT_EQ(system.opened.back(), chosenPath());

    play(*GetParam().read);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x0267u);
    play(*GetParam().write);
    ASSERT_EQ(server.put_Data(ReadWriteWord, 0x21, 0xB0, 0x0300, false, 0), Successful);

    std::vector<Bytes> expected = requestsOf(*GetParam().read, GetParam().width);
    const auto writes = requestsOf(*GetParam().write, GetParam().width);
    expected.insert(expected.end(), writes.begin(), writes.end());
    EXPECT_EQ(system.sent, expected);
    EXPECT_TRUE(system.recording.empty());
    if (GetParam().legacy) {
        // Each pipe's transfers are bounded by the backend's timeout for
        // its direction (set on each opened device).
        ASSERT_FALSE(system.pipeTimeouts.empty());
        for (const auto& [pipe, ms] : system.pipeTimeouts) {
            EXPECT_EQ(ms, pipe == kPipeIn ? kLegacyReadTimeoutMs : kLegacyWriteTimeoutMs)
                << int{pipe};
        }
        EXPECT_EQ(system.pipeTimeouts.front(),
                  (std::pair<UCHAR, ULONG>{kPipeOut, kLegacyWriteTimeoutMs}));
        EXPECT_EQ(system.pipeTimeouts.back(),
                  (std::pair<UCHAR, ULONG>{kPipeIn, kLegacyReadTimeoutMs}));
    }
}

TEST_P(RecordedServer, ASilentAdapterTimesOutAndLeavesTheValueAlone) {
    ASSERT_EQ(server.OpenPort(), Successful);
    // The request goes out as recorded; the answer never comes.
    const Exchange& unanswered = GetParam().read->front();
    std::uint32_t value = 0x77;
    EXPECT_NE(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x77u);
    ASSERT_FALSE(system.sent.empty());
    EXPECT_EQ(system.sent.front(), requestsOf({unanswered}, GetParam().width).front());
    if (!GetParam().legacy) {
        // The waiting read was cancelled before its buffer went away.
        EXPECT_GE(system.cancels, 1);
        EXPECT_EQ(system.pending, nullptr);
    } else {
        // The legacy exchange polls bulk IN, each read bounded by its timeout.
        EXPECT_EQ(system.pipeTimeouts.back(),
                  (std::pair<UCHAR, ULONG>{kPipeIn, kLegacyReadTimeoutMs}));
    }
}

TEST_P(RecordedServer, UnplugInTheMiddleOfASessionIsReportedAndTheAdapterFoundAgain) {
    ASSERT_EQ(server.OpenPort(), Successful);
    play(*GetParam().read);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);

    system.unplugged = true;
    value = 0x77;
    EXPECT_NE(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x77u);
    EXPECT_EQ(server.OpenPort(), NoUSB);
    // The gone device's handles are closed.
    EXPECT_EQ(system.openHandles, 0);

    system.unplugged = false;
    EXPECT_EQ(server.OpenPort(), Successful);
    EXPECT_EQ(system.opened.back(), chosenPath());
}

// Another process holding the legacy adapter's lock file (a second handle on
// it locks as another process would) keeps this one out, by the serial number
// WinUSB read, until it lets go.
TEST_F(Recorded, LegacyAdapterIsLockedAcrossProcessesByItsSerialNumber) {
    Ravlon server{usb};
    server.oldDongle = true;
    server.selectAdapter(AdapterSelector::bySerial("LA-0002", AdapterKind::Legacy));
    server.setLockTimeout(std::chrono::milliseconds(50));
    ASSERT_EQ(server.OpenPort(), Successful);
    const auto other = openInterprocessLock(lockDirectory(), "LA-0002");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->tryLock());

    std::uint32_t value = 0x77;
    EXPECT_NE(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);
    EXPECT_EQ(server.getLastStatus(), Busy);
    EXPECT_TRUE(system.sent.empty());

    other->unlock();
    play(kLegacyReadVout);
    ASSERT_EQ(server.get_Data(ReadWriteWord, 0x8B, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x0267u);
}

INSTANTIATE_TEST_SUITE_P(
    BothAdapters, RecordedServer,
    ::testing::Values(Transactions{"Hid", false, &kHidReadVout, &kHidWriteVoutCommand,
                                   FakeSystem::kHidReport},
                      Transactions{"Legacy", true, &kLegacyReadVout, &kLegacyWriteVoutCommand,
                                   FakeSystem::kLegacyFrame}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Korvane::Ravlon::platform
