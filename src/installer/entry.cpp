#include "common/text.hpp"
#include "installer/wizard.hpp"

namespace quovina::installer {

bool isUninstallRequest(const std::vector<std::string>& args) {
    return args.size() >= 2 && text::equalFold(args[1], "/uninstall");
}

int runWizard(InstallerWindow& w) {
    WindowSystem& sys = *w.system;
    // Every window call and every message of the wizard happen on this, the process's first
    // thread: the window, its controls and the timer belong to it.
    if (!sys.registerWindowClass()) {
        sys.messageBox("Quovina", "Impossible de préparer la fenêtre d'installation.", winapi::kMbIconError);
        return 0;
    }
    w.mainWindow = sys.createMainWindow();
    if (w.mainWindow == 0) {
        sys.messageBox("Quovina", "Impossible d'ouvrir l'installateur.", winapi::kMbIconError);
        return 0;
    }
    createControls(w);
    showStep(w, kWelcome);
    sys.startTimer(w.mainWindow);
    sys.showMainWindow(w.mainWindow);
    focusForStep(w);
    sys.runMessageLoop();
    return 0;
}

}  // namespace quovina::installer
