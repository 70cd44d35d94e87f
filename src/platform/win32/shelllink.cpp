#include <windows.h>
// After windows.h.
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/fs.hpp"
#include "platform/shelllink.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::platform {
namespace {

using win32::ComPtr;
using win32::ComScope;
using win32::narrow;
using win32::wide;

Error comError(std::string_view subject, HRESULT hr) { return systemError(subject, static_cast<long>(hr)); }

// The shell-link object, loaded from `shortcutPath` when `load` is set.
Result<void> openLink(ComPtr<IShellLinkW>& link, ComPtr<IPersistFile>& file, const std::wstring& shortcutPath,
                      bool load, const std::string& subject) {
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
    if (FAILED(hr)) return std::unexpected(comError(subject, hr));
    hr = link->QueryInterface(IID_IPersistFile, file.out());
    if (FAILED(hr)) return std::unexpected(comError(subject, hr));
    if (load) {
        hr = file->Load(shortcutPath.c_str(), STGM_READ);
        if (FAILED(hr)) return std::unexpected(comError(subject, hr));
    }
    return {};
}

}  // namespace

Result<void> writeShortcut(const std::string& shortcutPath, const ShortcutInfo& info) {
    const ComScope com;
    if (!com.usable()) return std::unexpected(comError(shortcutPath, com.result()));
    const std::wstring path = wide(shortcutPath);
    // An existing shortcut is opened and written back with the four properties replaced, as the
    // shell's own "create shortcut" does; anything else it holds stays.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    const auto save = [&](bool load) -> Result<void> {
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        if (auto opened = openLink(link, file, path, load, shortcutPath); !opened) return opened;
        HRESULT hr = link->SetPath(wide(info.target).c_str());
        if (SUCCEEDED(hr)) hr = link->SetArguments(wide(info.arguments).c_str());
        if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(wide(info.workingDirectory).c_str());
        if (SUCCEEDED(hr)) hr = link->SetDescription(wide(info.description).c_str());
        if (SUCCEEDED(hr)) hr = file->Save(path.c_str(), TRUE);
        if (FAILED(hr)) return std::unexpected(comError(shortcutPath, hr));
        return {};
    };
    // A file of that name that is not a readable shortcut is replaced by a fresh one.
    if (exists) {
        if (auto saved = save(true); saved) return saved;
    }
    return save(false);
}

Result<ShortcutInfo> readShortcut(const std::string& shortcutPath) {
    const ComScope com;
    if (!com.usable()) return std::unexpected(comError(shortcutPath, com.result()));
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (auto opened = openLink(link, file, wide(shortcutPath), true, shortcutPath); !opened)
        return std::unexpected(opened.error());
    ShortcutInfo info;
    std::wstring buffer(32768, L'\0');
    const int size = static_cast<int>(buffer.size());
    // The target as stored, without resolving the link (no search, no window).
    if (SUCCEEDED(link->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH))) info.target = narrow(buffer.c_str());
    buffer.assign(buffer.size(), L'\0');
    if (SUCCEEDED(link->GetArguments(buffer.data(), size))) info.arguments = narrow(buffer.c_str());
    buffer.assign(buffer.size(), L'\0');
    if (SUCCEEDED(link->GetWorkingDirectory(buffer.data(), size))) info.workingDirectory = narrow(buffer.c_str());
    buffer.assign(buffer.size(), L'\0');
    if (SUCCEEDED(link->GetDescription(buffer.data(), size))) info.description = narrow(buffer.c_str());
    return info;
}

}  // namespace quovina::platform
