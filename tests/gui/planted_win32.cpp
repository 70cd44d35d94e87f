// Test library, never shipped: copied beside the installer as comctl32.dll, it stands for a DLL
// planted in a downloads folder. Loading it leaves a marker file named by QUOVINA_PLANTED_MARKER.
#include <windows.h>

extern "C" __declspec(dllexport) void InitCommonControls() {}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[1024];
    const DWORD length = GetEnvironmentVariableW(L"QUOVINA_PLANTED_MARKER", marker, 1024);
    if (length == 0 || length >= 1024) return TRUE;
    const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TRUE;
}
