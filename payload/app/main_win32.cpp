// Program entry of QuovinaApp.exe.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "platform/dll.hpp"
#include "window_win32.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Libraries loaded from here on (dialogs, WinHTTP, BCrypt) come from the system folder only.
    quovina::platform::restrictLibrarySearch();
    // The file and folder dialogs are COM objects that want a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const int code = quovina::app::runAppWindow(instance);
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
}
