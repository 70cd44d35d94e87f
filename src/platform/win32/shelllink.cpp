#include <windows.h>
// After windows.h.
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/fs.hpp"
#include "platform/shelllink.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::platform {
namespace {

using win32::narrow;
using win32::wide;

// One COM interface pointer, released when dropped.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void** out() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// COM for the current thread while the object lives (the install task is not the window's
// thread, so it initialises its own apartment).
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // RPC_E_CHANGED_MODE: the thread already has another apartment, which serves as well.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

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
