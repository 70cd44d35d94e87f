// The uninstall mode's Windows side: message boxes, reg.exe and the deferred deletion.
#include <windows.h>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/win32/wide.hpp"
#include "uninstall/uninstall.hpp"

namespace quovina {
namespace {

using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// user32 from the system folder only: never a DLL planted beside the executable.
MessageBoxWFn messageBoxW() {
    static const MessageBoxWFn fn = [] {
        const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return user32 ? reinterpret_cast<MessageBoxWFn>(GetProcAddress(user32, "MessageBoxW")) : nullptr;
    }();
    return fn;
}

class windowsUninstallHost final : public uninstallHost {
public:
    bool confirm(const std::string& title, const std::string& text) override {
        const auto box = messageBoxW();
        return box && box(nullptr, platform::win32::wide(text).c_str(), platform::win32::wide(title).c_str(),
                          MB_YESNO | MB_ICONQUESTION) == IDYES;
    }

    void inform(const std::string& title, const std::string& text, bool warning) override {
        if (const auto box = messageBoxW())
            box(nullptr, platform::win32::wide(text).c_str(), platform::win32::wide(title).c_str(),
                warning ? MB_ICONWARNING : MB_ICONINFORMATION);
    }

    void deleteUninstallKey() override {
        platform::ChildSpec spec;
        spec.program = platform::systemProgram("reg.exe");
        spec.args = {"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quovina", "/f"};
        spec.hideWindow = false;
        if (auto child = platform::Child::start(spec)) (void)child->wait();
    }

    Result<void> scheduleSelfDeletion(const std::string& executable, const std::string& installRoot) override {
        // cmd.exe expands %NAME% even inside quotes and reads & ^ ( ) outside them: the two paths
        // reach it only as variables, expanded once, inside quotes, with delayed expansion off.
        platform::setEnv(kSelfDeletionExeVariable, executable);
        platform::setEnv(kSelfDeletionRootVariable, installRoot);
        platform::ChildSpec spec;
        spec.program = platform::systemProgram("cmd.exe");
        spec.rawCommandLine = "\"" + spec.program + "\" /d /v:off /s /c \"" + selfDeletionCommand() + "\"";
        // Not the install root: a command interpreter standing in it could not remove it.
        spec.workDir = platform::tempDirectory();
        spec.tiedToParent = false;
        auto child = platform::Child::start(spec);
        if (!child) return std::unexpected(child.error());
        return {};
    }
};

}  // namespace

Result<void> runUninstall() {
    uninstallPaths paths;
    paths.executable = platform::executablePath();
    paths.installRoot = path::dirName(paths.executable);
    paths.localAppData = platform::getEnv("LOCALAPPDATA").value_or("");
    paths.desktop = fsutil::desktopDir();
    const std::string appData = platform::getEnv("APPDATA").value_or("");
    if (!appData.empty())
        paths.startMenu = path::join(appData, "Microsoft", "Windows", "Start Menu", "Programs", "Quovina");
    windowsUninstallHost host;
    return runUninstallWith(host, paths);
}

}  // namespace quovina
