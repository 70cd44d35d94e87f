// Program entry of QuovinaApp.exe.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "platform/dll.hpp"
#include "platform/win32/handles.hpp"
#include "window_win32.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Libraries loaded from here on (dialogs, WinHTTP, BCrypt) come from the system folder only.
    quovina::platform::restrictLibrarySearch();
    // The file and folder dialogs are COM objects that want a single-threaded apartment.
    const quovina::platform::win32::ComScope com;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    return quovina::app::runAppWindow(instance);
}
