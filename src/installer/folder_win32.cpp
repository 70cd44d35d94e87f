// The folder picker is the system's own "pick a folder" mode of the common file dialog. It hands
// back the path as UTF-16, so any folder name comes back intact, and it needs no script: the
// current text reaches the dialog as data, never as code.
#include "installer/folder_win32.hpp"

#include <windows.h>
#include <shobjidl.h>

#include "fsutil/path.hpp"
#include "platform/dll.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::installer {

namespace {

using platform::win32::ComPtr;
using platform::win32::ComScope;
using platform::win32::narrow;
using platform::win32::wide;

template <class F>
F systemFunction(const char* library, const char* name) {
    return reinterpret_cast<F>(platform::libraryFunction(platform::loadSystemLibrary(library), name));
}

// The shell item of the folder, or of the nearest existing folder above it (a new install folder
// usually does not exist yet; its parent does).
bool openOn(IFileOpenDialog* dialog, const std::string& folder) {
    const auto parse =
        systemFunction<decltype(&SHCreateItemFromParsingName)>("shell32.dll", "SHCreateItemFromParsingName");
    if (!parse) return false;
    std::string candidate = folder;
    for (int depth = 0; depth < 64 && !candidate.empty(); ++depth) {
        const std::wstring path = wide(candidate);
        ComPtr<IShellItem> item;
        if (path.find(L'\0') == std::wstring::npos &&
            SUCCEEDED(parse(path.c_str(), nullptr, IID_IShellItem, item.out())))
            return SUCCEEDED(dialog->SetFolder(item.get()));
        const std::string parent = path::win::dirName(candidate);
        if (parent == candidate) break;
        candidate = parent;
    }
    return false;
}

}  // namespace

std::optional<std::string> pickFolderWithSystemDialog(Handle owner, const std::string& initialFolder) {
    // ole32.dll is loaded at run time; S_FALSE (already initialised here) also needs its undo.
    const auto initialize = systemFunction<decltype(&CoInitializeEx)>("ole32.dll", "CoInitializeEx");
    const ComScope com(initialize ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_NOTIMPL,
                       systemFunction<ComScope::Uninitialize>("ole32.dll", "CoUninitialize"));
    if (!com.usable()) return std::nullopt;
    const auto create = systemFunction<decltype(&CoCreateInstance)>("ole32.dll", "CoCreateInstance");
    const auto freeMemory = systemFunction<decltype(&CoTaskMemFree)>("ole32.dll", "CoTaskMemFree");
    if (!create || !freeMemory) return std::nullopt;

    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(create(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, dialog.out())))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    dialog->SetTitle(L"Choisir le dossier d'installation de Quovina");
    openOn(dialog.get(), std::string(initialFolder));

    if (FAILED(dialog->Show(reinterpret_cast<HWND>(owner)))) return std::nullopt;  // cancelled
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.put()))) return std::nullopt;
    wchar_t* chosen = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen) return std::nullopt;
    std::string folder = narrow(chosen);
    freeMemory(chosen);
    return folder;
}

}  // namespace quovina::installer
