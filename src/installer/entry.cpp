#include "common/text.hpp"
#include "installer/wizard.hpp"

namespace quovina::installer {

bool isUninstallRequest(const std::vector<std::string>& args) {
    return args.size() >= 2 && text::equalFold(args[1], "/uninstall");
}

namespace {

// Every window call and every message of the wizard happen on this, the process's first thread:
// the window, its controls and the timer belong to it.
bool openWindow(InstallerWindow& w) {
    WindowSystem& sys = *w.system;
    if (!sys.registerWindowClass()) {
        sys.messageBox("Quovina", "Impossible de préparer la fenêtre d'installation.", winapi::kMbIconError);
        return false;
    }
    w.mainWindow = sys.createMainWindow();
    if (w.mainWindow == 0) {
        sys.messageBox("Quovina", "Impossible d'ouvrir l'installateur.", winapi::kMbIconError);
        return false;
    }
    createControls(w);
    return true;
}

}  // namespace

int runWizard(InstallerWindow& w) {
    WindowSystem& sys = *w.system;
    if (!openWindow(w)) return 0;
    showStep(w, kWelcome);
    sys.startTimer(w.mainWindow);
    sys.showMainWindow(w.mainWindow);
    focusForStep(w);
    sys.runMessageLoop();
    return 0;
}

bool openPassive(InstallerWindow& w, const std::string& folder, bool desktopShortcut) {
    WindowSystem& sys = *w.system;
    w.passive = true;
    if (!openWindow(w)) return false;
    sys.setText(w.folderEdit, folder);
    sys.sendMessage(w.desktopCheck, winapi::kBmSetCheck, desktopShortcut ? 1 : 0, 0);
    // The window is not visible yet: page 3 is the first one shown.
    startInstall(w);
    sys.startTimer(w.mainWindow);
    sys.showMainWindow(w.mainWindow);
    focusForStep(w);
    return true;
}

}  // namespace quovina::installer
