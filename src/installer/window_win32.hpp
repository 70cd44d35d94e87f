#pragma once
// The wizard on the real Win32 window (window_win32.cpp).

#include <string>

#include "installer/unattended.hpp"

namespace quovina::installer {

// Builds the wizard window and runs it until the quit message; returns the exit code.
int runWizardWindow();
// /passive on the real window; returns the exit code.
int runPassiveWindow(const Invocation& request);
// An ownerless message box with the error icon.
void showError(const std::string& title, const std::string& text);

}  // namespace quovina::installer
