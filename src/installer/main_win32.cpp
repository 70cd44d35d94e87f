// Program entry of the Windows installer: the uninstall mode or the wizard.
#include <windows.h>

#include "installer/window_win32.hpp"
#include "installer/wizard.hpp"
#include "platform/cmdline.hpp"
#include "platform/dll.hpp"
#include "platform/win32/wide.hpp"
#include "uninstall/uninstall.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything loads a library by name.
    quovina::platform::restrictLibrarySearch();
    const auto args = quovina::platform::splitWindowsCommandLine(quovina::platform::win32::narrow(GetCommandLineW()));
    if (quovina::installer::isUninstallRequest(args)) {
        (void)quovina::uninstall::runUninstall();
        return 0;
    }
    return quovina::installer::runWizardWindow();
}
