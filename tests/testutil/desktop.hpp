#pragma once
// Puts the user's Desktop in a folder of the test for the length of a test. Natively the Desktop
// is USERPROFILE's "Desktop" subfolder, so the folder must be named so. Under Windows it is the
// shell's known Desktop folder, moved the way a synced or managed Desktop is: through the
// "Desktop" value of the User Shell Folders key, which the shell reads at each lookup (Wine
// included). The previous value comes back afterwards, type and all.

#ifdef _WIN32
#include <windows.h>
#endif

#include <optional>
#include <string>

#include "fsutil/path.hpp"
#include "testutil/tempdir.hpp"

#ifdef _WIN32
#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"
#endif

namespace quovina::testutil {

class DesktopRedirect {
public:
    explicit DesktopRedirect(const std::string& folder) {
#ifdef _WIN32
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            key_.out(), nullptr) != ERROR_SUCCESS)
            return;
        DWORD size = 0;
        if (RegQueryValueExW(key_.get(), L"Desktop", nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
            previous_.emplace(size / sizeof(wchar_t) + 1, L'\0');
            RegQueryValueExW(key_.get(), L"Desktop", nullptr, &type_, reinterpret_cast<BYTE*>(previous_->data()),
                             &size);
        }
        const std::wstring value = platform::win32::wide(folder);
        RegSetValueExW(key_.get(), L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
#else
        profile_.emplace("USERPROFILE", path::dirName(folder));
#endif
    }
    ~DesktopRedirect() {
#ifdef _WIN32
        if (!key_) return;
        if (previous_)
            RegSetValueExW(key_.get(), L"Desktop", 0, type_, reinterpret_cast<const BYTE*>(previous_->c_str()),
                           static_cast<DWORD>((wcslen(previous_->c_str()) + 1) * sizeof(wchar_t)));
        else
            RegDeleteValueW(key_.get(), L"Desktop");
#endif
    }
    DesktopRedirect(const DesktopRedirect&) = delete;
    DesktopRedirect& operator=(const DesktopRedirect&) = delete;

private:
#ifdef _WIN32
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    platform::win32::KeyHandle key_;
    DWORD type_ = REG_EXPAND_SZ;
    std::optional<std::wstring> previous_;
#else
    std::optional<EnvOverride> profile_;
#endif
};

}  // namespace quovina::testutil
