#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <thread>

#include "common/text.hpp"
#include "platform/dll.hpp"
#include "platform/env.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::platform {

using win32::narrow;
using win32::wide;

std::optional<std::string> getEnv(const std::string& name) {
    const std::wstring key = wide(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    value.resize(n);
    return narrow(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::string executablePath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return narrow(buffer);
}

std::string systemDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    return (n && n <= MAX_PATH) ? narrow(std::wstring_view(buffer, n)) : std::string("C:\\Windows\\System32");
}

std::string systemProgram(const std::string& fileName) {
    // Never the search path: the current folder (often Downloads) comes first there.
    if (text::equalFold(fileName, "powershell.exe"))
        return systemDirectory() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    return systemDirectory() + "\\" + fileName;
}

std::string knownDesktopFolder() {
    // Both by name from the system folder: no program that only reads its environment gains an
    // import of shell32 or ole32.
    const auto lookup = reinterpret_cast<decltype(&SHGetKnownFolderPath)>(
        libraryFunction(loadSystemLibrary("shell32.dll"), "SHGetKnownFolderPath"));
    const auto release =
        reinterpret_cast<decltype(&CoTaskMemFree)>(libraryFunction(loadSystemLibrary("ole32.dll"), "CoTaskMemFree"));
    if (!lookup || !release) return {};
    PWSTR folder = nullptr;
    // Not verified: a redirected Desktop that does not exist (yet) is still the user's Desktop,
    // and the caller decides what to do without it.
    const HRESULT hr = lookup(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::string result;
    if (SUCCEEDED(hr) && folder) result = narrow(folder);
    release(folder);
    return result;
}

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void writeStandardError(std::string_view text) {
    // A windowed program has no console: the handle is there only when the caller gave one. The
    // bytes go as they are (UTF-8), as into the logs.
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    size_t written = 0;
    while (written < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1 << 16));
        if (!WriteFile(stream, text.data() + written, chunk, &n, nullptr) || n == 0) return;
        written += n;
    }
}

}  // namespace quovina::platform
