// The Win32 calls of the Windows backends (SetupAPI, the file calls, hid.dll
// and winusb.dll), gathered in one table that each backend is handed. The
// system's table calls the system; a test hands in its own, which plays an
// adapter's part, so that what the backends send and how they read the
// answers can be checked without a device.
#pragma once

#include <windows.h>

#include <setupapi.h>
#include <winusb.h>
// mingw-w64's hid.dll headers have no C++ guard of their own, and hidsdi.h
// declares the types hidpi.h uses, so it comes first.
extern "C" {
// clang-format off
#include <hidsdi.h>
#include <hidpi.h>
// clang-format on
}

#include <memory>
#include <string>
#include <vector>

namespace Korvane::Ravlon::platform {

struct Win32Calls {
    // SetupAPI: the present interfaces of a device interface class.
    decltype(&::SetupDiGetClassDevsA) getClassDevs;
    decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailA) getDeviceInterfaceDetail;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList;
    // Device handles and overlapped transfers on them. Events are the
    // system's own in every table: the backends make and wait on them.
    decltype(&::CreateFileA) createFile;
    decltype(&::CloseHandle) closeHandle;
    decltype(&::ReadFile) readFile;
    decltype(&::WriteFile) writeFile;
    decltype(&::GetOverlappedResult) getOverlappedResult;
    decltype(&::CancelIo) cancelIo;
    // hid.dll
    decltype(&::HidD_GetHidGuid) hidGuid;
    decltype(&::HidD_GetAttributes) hidAttributes;
    decltype(&::HidD_GetSerialNumberString) hidSerialNumber;
    decltype(&::HidD_GetManufacturerString) hidManufacturer;
    decltype(&::HidD_GetProductString) hidProduct;
    decltype(&::HidD_GetPreparsedData) hidPreparsedData;
    decltype(&::HidD_FreePreparsedData) hidFreePreparsedData;
    decltype(&::HidP_GetCaps) hidCaps;
    // winusb.dll
    decltype(&::WinUsb_Initialize) usbInitialize;
    decltype(&::WinUsb_Free) usbFree;
    decltype(&::WinUsb_GetDescriptor) usbDescriptor;
    decltype(&::WinUsb_QueryInterfaceSettings) usbInterfaceSettings;
    decltype(&::WinUsb_QueryPipe) usbPipe;
    decltype(&::WinUsb_SetPipePolicy) usbSetPipePolicy;
    decltype(&::WinUsb_ReadPipe) usbReadPipe;
    decltype(&::WinUsb_WritePipe) usbWritePipe;
    decltype(&::WinUsb_ResetPipe) usbResetPipe;
};

// The table that calls the system.
const Win32Calls& systemWin32Calls();

// The device paths of every present interface of the class `guid`.
std::vector<std::string> deviceInterfacePaths(const Win32Calls& calls, const GUID& guid);

// UTF-16 text as UTF-8; `units` counts UTF-16 units, -1 reads to the NUL.
std::string utf8Of(const wchar_t* text, int units = -1);

// A device handle that closes itself through its table.
class DeviceHandle {
public:
    DeviceHandle(const Win32Calls& calls, HANDLE handle) : calls_(&calls), handle_(handle) {}
    ~DeviceHandle() { reset(); }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset() {
        if (valid()) calls_->closeHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    const Win32Calls* calls_;
    HANDLE handle_;
};

class HidApi;
class LibusbApi;
// The HID seam and the legacy adapter's USB seam over a table of calls.
std::shared_ptr<HidApi> makeWinHidLibrary(const Win32Calls& calls);
std::shared_ptr<LibusbApi> makeWinUsbLibrary(const Win32Calls& calls);

}  // namespace Korvane::Ravlon::platform
