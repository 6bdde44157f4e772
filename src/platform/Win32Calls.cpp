// The system's table of the Windows backends' calls, and what both backends
// do with SetupAPI.
#include "platform/Win32Calls.h"

namespace Korvane::Ravlon::platform {

const Win32Calls& systemWin32Calls() {
    static const Win32Calls calls{
        ::SetupDiGetClassDevsA,
        ::SetupDiEnumDeviceInterfaces,
        ::SetupDiGetDeviceInterfaceDetailA,
        ::SetupDiDestroyDeviceInfoList,
        ::CreateFileA,
        ::CloseHandle,
        ::ReadFile,
        ::WriteFile,
        ::GetOverlappedResult,
        ::CancelIo,
        ::HidD_GetHidGuid,
        ::HidD_GetAttributes,
        ::HidD_GetSerialNumberString,
        ::HidD_GetManufacturerString,
        ::HidD_GetProductString,
        ::HidD_GetPreparsedData,
        ::HidD_FreePreparsedData,
        ::HidP_GetCaps,
        ::WinUsb_Initialize,
        ::WinUsb_Free,
        ::WinUsb_GetDescriptor,
        ::WinUsb_QueryInterfaceSettings,
        ::WinUsb_QueryPipe,
        ::WinUsb_SetPipePolicy,
        ::WinUsb_ReadPipe,
        ::WinUsb_WritePipe,
        ::WinUsb_ResetPipe,
    };
    return calls;
}

std::vector<std::string> deviceInterfacePaths(const Win32Calls& calls, const GUID& guid) {
    std::vector<std::string> paths;
    HDEVINFO set =
        calls.getClassDevs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    for (DWORD i = 0; calls.enumDeviceInterfaces(set, nullptr, &guid, i, &entry); ++i) {
        // The first call asks for the size of the detail, the second fills it.
        DWORD size = 0;
        calls.getDeviceInterfaceDetail(set, &entry, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (calls.getDeviceInterfaceDetail(set, &entry, detail, size, nullptr, nullptr)) {
            paths.emplace_back(detail->DevicePath);
        }
    }
    calls.destroyDeviceInfoList(set);
    return paths;
}

std::string utf8Of(const wchar_t* text, int units) {
    if (text == nullptr || units == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
    // A count of -1 takes the NUL along.
    if (units < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

}  // namespace Korvane::Ravlon::platform
