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
    // Laid out by the window itself at each screen's DPI, not stretched by the system. The call
    // came with Windows 10 version 1703: looked up, with the system DPI only before it.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (!setContext || (!setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
                        !setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)))
        SetProcessDPIAware();
    // The file and folder dialogs are COM objects that want a single-threaded apartment.
    const quovina::platform::win32::ComScope com;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    return quovina::app::runAppWindow(instance);
}
