#pragma once
// The window operations the wizard needs, behind one interface: the Win32 implementation
// (window_win32.cpp) drives the real window, and the unit tests drive a recording stand-in, so
// that pages, focus, keys, progress and completion run and are tested without Windows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::installer {

// A window handle as the system hands it out; 0 is "no window".
using Handle = std::uintptr_t;

// The message numbers, styles and codes the wizard uses, with their Win32 values. Named apart
// from the SDK's macros so that this header sits beside <windows.h> in the Win32 files.
namespace winapi {
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSetFocus = 0x0007;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmSetFont = 0x0030;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kEmSetSel = 0x00B1;
inline constexpr uint32_t kBmGetCheck = 0x00F0;
inline constexpr uint32_t kBmSetCheck = 0x00F1;
inline constexpr uint32_t kBmClick = 0x00F5;
inline constexpr uint32_t kPbmSetPos = 0x0402;
inline constexpr uint32_t kPbmSetRange32 = 0x0406;

inline constexpr uintptr_t kVkTab = 0x09;
inline constexpr uintptr_t kVkReturn = 0x0D;
inline constexpr uintptr_t kVkShift = 0x10;
inline constexpr uintptr_t kVkEscape = 0x1B;

inline constexpr int kSwHide = 0;
inline constexpr int kSwShow = 5;
inline constexpr intptr_t kBstChecked = 1;

inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsExClientEdge = 0x200;

inline constexpr uint32_t kEventObjectNameChange = 0x800C;
inline constexpr uint32_t kEventObjectValueChange = 0x800E;
inline constexpr int32_t kObjIdClient = -4;
inline constexpr int32_t kChildIdSelf = 0;

inline constexpr uint32_t kMbIconError = 0x10;
}  // namespace winapi

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Start-up (program entry).
    virtual bool registerWindowClass() = 0;
    virtual Handle createMainWindow() = 0;
    virtual void startTimer(Handle window) = 0;
    virtual void killTimer(Handle window) = 0;
    // Show, first paint and activation of the main window.
    virtual void showMainWindow(Handle window) = 0;
    // Runs until the quit message; key presses go through handleKeyMessage first.
    virtual void runMessageLoop() = 0;
    virtual void postQuit(int exitCode) = 0;

    // Controls.
    virtual Handle createControl(uint32_t exStyle, std::string_view className, const std::string& text, uint32_t style,
                                 int x, int y, int width, int height, int id) = 0;
    virtual intptr_t sendMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual intptr_t defaultGuiFont() = 0;
    virtual void showWindow(Handle window, int command) = 0;
    virtual void enableWindow(Handle window, bool enabled) = 0;
    virtual void setText(Handle window, const std::string& text) = 0;
    virtual std::string getText(Handle window) = 0;
    virtual void setFocus(Handle window) = 0;
    virtual Handle getFocus() = 0;
    // The Shift key is down at the time of the key message being handled.
    virtual bool shiftDown() = 0;
    virtual void notifyWinEvent(uint32_t event, Handle window, int32_t objectId, int32_t childId) = 0;
    virtual void beep(uint32_t frequency, uint32_t milliseconds) = 0;
    // Ownerless message box; returns the button that closed it.
    virtual int messageBox(const std::string& title, const std::string& text, uint32_t flags) = 0;

    // The system's folder picker, opened on `initialFolder`; nullopt when cancelled or unavailable.
    virtual std::optional<std::string> pickFolder(Handle owner, const std::string& initialFolder) = 0;
    // Starts a program with no arguments in `workDir`, visible, not waited for.
    virtual Result<void> startDetached(const std::string& program, const std::string& workDir) = 0;
    // Starts the install task (one run) and returns at once.
    virtual void startInstallTask(const std::string& folder, bool desktopShortcut) = 0;
};

}  // namespace quovina::installer
