// The wizard's window operations on Win32. user32, comctl32 and gdi32 are not imported: every
// function is looked up by name at its first use, from the system folder only, so the installer
// never loads a same-named DLL that was dropped beside it.
#include "installer/window_win32.hpp"

#include <windows.h>
#include <commctrl.h>

#include "installer/folder_win32.hpp"
#include "installer/wizard.hpp"
#include "platform/dll.hpp"
#include "platform/process.hpp"
#include "platform/win32/wide.hpp"
#include "run/install.hpp"

namespace quovina::installer {

namespace {

using platform::win32::narrow;
using platform::win32::wide;

void* systemFunction(const char* library, const char* name) {
    return platform::libraryFunction(platform::loadSystemLibrary(library), name);
}

// The typed function, looked up once per call site; null when the system lacks it.
#define SYSTEM_FUNCTION(library, name)                                                              \
    ([]() {                                                                                         \
        static const auto fn = reinterpret_cast<decltype(&::name)>(systemFunction(library, #name)); \
        return fn;                                                                                  \
    }())

// Calls a looked-up function; a missing one does nothing and gives the type's zero.
template <class F, class... Args>
auto callOrZero(F fn, Args... args) {
    using R = decltype(fn(args...));
    if constexpr (std::is_void_v<R>) {
        if (fn) fn(args...);
    } else {
        return fn ? fn(args...) : R{};
    }
}
#define CALL(library, name, ...) callOrZero(SYSTEM_FUNCTION(library, name) __VA_OPT__(, ) __VA_ARGS__)

HWND hwnd(Handle h) { return reinterpret_cast<HWND>(h); }
Handle handle(HWND h) { return reinterpret_cast<Handle>(h); }

// A NUL inside a text cannot cross the API: such a text becomes a null pointer.
const wchar_t* ptr(const std::wstring& text) { return text.find(L'\0') == std::wstring::npos ? text.c_str() : nullptr; }

InstallerWindow installerWindow;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (installerWindow.system) {
        if (const auto handled = wndProc(installerWindow, message, wParam, lParam)) return *handled;
    }
    return CALL("user32.dll", DefWindowProcW, window, message, wParam, lParam);
}

class Win32WindowSystem final : public WindowSystem {
public:
    bool registerWindowClass() override {
        // Registers the progress bar's class.
        CALL("comctl32.dll", InitCommonControls);
        instance_ = CALL("kernel32.dll", GetModuleHandleW, nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = 0;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance_;
        windowClass.hIcon = nullptr;
        windowClass.hCursor = CALL("user32.dll", LoadCursorW, nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = className_.c_str();
        return CALL("user32.dll", RegisterClassExW, &windowClass) != 0;
    }

    Handle createMainWindow() override {
        const std::wstring title = wide(kWindowTitle);
        return handle(CALL("user32.dll", CreateWindowExW, 0, className_.c_str(), title.c_str(), kWindowStyle,
                           kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight, nullptr, nullptr, instance_, nullptr));
    }

    void startTimer(Handle window) override {
        CALL("user32.dll", SetTimer, hwnd(window), kTimerId, kTimerPeriodMs, nullptr);
    }
    void killTimer(Handle window) override { CALL("user32.dll", KillTimer, hwnd(window), kTimerId); }

    void showMainWindow(Handle window) override {
        CALL("user32.dll", ShowWindow, hwnd(window), SW_SHOW);
        CALL("user32.dll", UpdateWindow, hwnd(window));
        CALL("user32.dll", SetForegroundWindow, hwnd(window));
    }

    void runMessageLoop() override {
        const auto getMessage = SYSTEM_FUNCTION("user32.dll", GetMessageW);
        if (!getMessage) return;
        MSG message{};
        while (static_cast<int32_t>(getMessage(&message, nullptr, 0, 0)) > 0) {
            // The key filter sees every key press before the focused control does.
            if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
                handleKeyMessage(installerWindow, {message.message, message.wParam}))
                continue;
            CALL("user32.dll", TranslateMessage, &message);
            CALL("user32.dll", DispatchMessageW, &message);
        }
    }

    void postQuit(int exitCode) override { CALL("user32.dll", PostQuitMessage, exitCode); }

    Handle createControl(uint32_t exStyle, std::string_view className, const std::string& text, uint32_t style, int x,
                         int y, int width, int height, int id) override {
        const std::wstring cls = wide(className);
        const std::wstring initial = wide(text);
        return handle(CALL("user32.dll", CreateWindowExW, exStyle, cls.c_str(), ptr(initial), style | winapi::kWsChild,
                           x, y, width, height, hwnd(installerWindow.mainWindow),
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance_, nullptr));
    }

    intptr_t sendMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        return CALL("user32.dll", SendMessageW, hwnd(window), message, wParam, lParam);
    }

    intptr_t defaultGuiFont() override {
        return reinterpret_cast<intptr_t>(CALL("gdi32.dll", GetStockObject, DEFAULT_GUI_FONT));
    }

    void showWindow(Handle window, int command) override { CALL("user32.dll", ShowWindow, hwnd(window), command); }
    void enableWindow(Handle window, bool enabled) override {
        CALL("user32.dll", EnableWindow, hwnd(window), enabled ? TRUE : FALSE);
    }

    void setText(Handle window, const std::string& text) override {
        const std::wstring value = wide(text);
        CALL("user32.dll", SetWindowTextW, hwnd(window), ptr(value));
    }

    std::string getText(Handle window) override {
        const int length = CALL("user32.dll", GetWindowTextLengthW, hwnd(window));
        std::wstring buffer(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        CALL("user32.dll", GetWindowTextW, hwnd(window), buffer.data(), static_cast<int>(buffer.size()));
        buffer.resize(buffer.find(L'\0'));
        return narrow(buffer);
    }

    void setFocus(Handle window) override { CALL("user32.dll", SetFocus, hwnd(window)); }
    Handle getFocus() override { return handle(CALL("user32.dll", GetFocus)); }
    bool shiftDown() override { return CALL("user32.dll", GetKeyState, VK_SHIFT) < 0; }

    void notifyWinEvent(uint32_t event, Handle window, int32_t objectId, int32_t childId) override {
        CALL("user32.dll", NotifyWinEvent, event, hwnd(window), objectId, childId);
    }
    void beep(uint32_t frequency, uint32_t milliseconds) override {
        CALL("kernel32.dll", Beep, frequency, milliseconds);
    }

    int messageBox(const std::string& title, const std::string& text, uint32_t flags) override {
        const std::wstring wideText = wide(text);
        const std::wstring wideTitle = wide(title);
        return CALL("user32.dll", MessageBoxW, nullptr, ptr(wideText), ptr(wideTitle), flags);
    }

    std::optional<std::string> pickFolder(Handle owner, const std::string& initialFolder) override {
        return pickFolderWithSystemDialog(owner, initialFolder);
    }

    Result<void> startDetached(const std::string& program, const std::string& workDir) override {
        platform::ChildSpec spec;
        spec.program = program;
        spec.workDir = workDir;
        spec.hideWindow = false;
        // The application outlives the installer.
        spec.tiedToParent = false;
        auto child = platform::Child::start(spec);
        if (!child) return std::unexpected(child.error());
        return {};
    }

    void startInstallTask(const std::string& folder, bool desktopShortcut) override {
        run::startInstallTask(folder, desktopShortcut);
    }

private:
    HINSTANCE instance_ = nullptr;
    const std::wstring className_ = wide(kWindowClassName);
};

Win32WindowSystem& windowSystem() {
    static Win32WindowSystem system;
    installerWindow.system = &system;
    return system;
}

}  // namespace

int runWizardWindow() {
    windowSystem();
    return runWizard(installerWindow);
}

int runPassiveWindow(const Invocation& request) {
    windowSystem();
    return runPassiveInstall(installerWindow, request);
}

void showError(const std::string& title, const std::string& text) {
    (void)windowSystem().messageBox(title, text, winapi::kMbIconError);
}

}  // namespace quovina::installer
