#pragma once
// The application's window: built, shown and run until closed.
#include <windows.h>

namespace quovina::app {

int runAppWindow(HINSTANCE instance);

}  // namespace quovina::app
