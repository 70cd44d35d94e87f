#pragma once
// The wizard on the real Win32 window (window_win32.cpp).

namespace quovina::installer {

// Builds the wizard window and runs it until the quit message; returns the exit code.
int runWizardWindow();

}  // namespace quovina::installer
