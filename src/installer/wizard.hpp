#pragma once
// The wizard window's own state and its logic: the 20 controls, the five pages, the folder check,
// focus placement, the keyboard filter, the progress tick and the end of the program. Everything
// goes through a WindowSystem, so this runs the same against the real window and in the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "installer/window_system.hpp"

namespace quovina::installer {

inline constexpr std::string_view kWindowClassName = "QuovinaInstaller2134";
inline constexpr std::string_view kWindowTitle = "Installation de Quovina 2.13.4";
inline constexpr int kWindowLeft = 100;
inline constexpr int kWindowTop = 100;
inline constexpr int kWindowWidth = 720;
inline constexpr int kWindowHeight = 470;
// WS_OVERLAPPEDWINDOW with WS_CLIPCHILDREN, not visible until the first page is in place.
inline constexpr uint32_t kWindowStyle = 0x02CF0000;
inline constexpr uint32_t kTimerId = 1;
inline constexpr uint32_t kTimerPeriodMs = 100;

enum Step : int { kWelcome = 0, kFolder = 1, kSummary = 2, kProgress = 3, kResult = 4 };

// Control identifiers (the child-window identifier of each control).
enum ControlId : int {
    kIdWelcomeTitle = 99,
    kIdWelcomeText = 100,
    kIdFolderLabel = 101,
    kIdFolderEdit = 102,
    kIdBrowse = 103,
    kIdDesktopCheck = 104,
    kIdSummaryText = 105,
    kIdNext = 106,
    kIdPrevious = 107,
    kIdInstall = 108,
    kIdCancel = 109,
    kIdStatusText = 110,
    kIdProgressBar = 111,
    kIdResultText = 112,
    kIdClose = 113,
    kIdSummaryTitle = 114,
    kIdStatusTitle = 115,
    kIdProgressLabel = 116,
    kIdResultTitle = 117,
    kIdLaunchCheck = 118,
};

struct InstallerWindow {
    WindowSystem* system = nullptr;

    Handle mainWindow = 0;
    // In creation order.
    Handle welcomeTitle = 0;
    Handle welcomeText = 0;
    Handle folderLabel = 0;
    Handle folderEdit = 0;
    Handle browseButton = 0;
    Handle desktopCheck = 0;
    Handle summaryTitle = 0;
    Handle summaryText = 0;
    Handle nextButton = 0;
    Handle previousButton = 0;
    Handle installButton = 0;
    Handle cancelButton = 0;
    Handle statusTitle = 0;
    Handle statusText = 0;
    Handle progressLabel = 0;
    Handle progressBar = 0;
    Handle resultTitle = 0;
    Handle resultText = 0;
    Handle launchCheck = 0;
    Handle closeButton = 0;

    int currentStep = kWelcome;
    // /passive: the window closes itself once a run has succeeded or was cancelled; only a failure
    // stays on page 4.
    bool passive = false;
    std::string shownStatus;
    int64_t shownPercent = 0;
};

// The key messages the filter looks at, as taken from the queue.
struct KeyMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
};

extern const std::string_view kWelcomeText;

// Pages (wizard.cpp).
void createControls(InstallerWindow& w);
void showStep(InstallerWindow& w, int step);
bool validatePath(InstallerWindow& w);
void chooseFolder(InstallerWindow& w);
void focusForStep(InstallerWindow& w);
void startInstall(InstallerWindow& w);
std::string summaryFor(const std::string& folder, bool desktopShortcut, const std::string& mode);
// Writes the summary of the folder typed, the desktop-shortcut box and the mode it gives.
void composeSummary(InstallerWindow& w);

// Keyboard (keyboard.cpp).
std::vector<Handle> focusOrder(const InstallerWindow& w);
bool handleKeyMessage(InstallerWindow& w, const KeyMessage& message);
void moveFocus(InstallerWindow& w, bool backward);
void activate(InstallerWindow& w, Handle control);

// Window procedure, progress and the end (progress.cpp). wndProc returns nullopt for messages
// that go to the system's default handling.
std::optional<intptr_t> wndProc(InstallerWindow& w, uint32_t message, uintptr_t wParam, intptr_t lParam);
void tick(InstallerWindow& w);
Result<void> launchInstalled(InstallerWindow& w);
std::string successText(const std::string& folder, const std::string& mode);

// Program entry (entry.cpp): the first argument after the program name is "/uninstall" in any
// letter case.
bool isUninstallRequest(const std::vector<std::string>& args);
// Registers the class, opens the window on page 0, runs the loop; returns the exit code.
int runWizard(InstallerWindow& w);
// /passive: the same window opened on page 3 with the folder and the box given, the run already
// started; false when the window could not be made (the box has been shown).
bool openPassive(InstallerWindow& w, const std::string& folder, bool desktopShortcut);

}  // namespace quovina::installer
