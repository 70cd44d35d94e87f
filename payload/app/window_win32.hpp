#pragma once
// The application's window: built, shown and run until closed.
#include <windows.h>

#include <string>
#include <vector>

namespace quovina::app {

int runAppWindow(HINSTANCE instance);

// Adds each source (an address or a file, completed and made absolute as the source field's) to the
// queue with the options shown in the window, and starts the queue unless a job runs. A refused
// option or source is shown to the user.
void enqueueSources(const std::vector<std::string>& sources);
// Whether an engine job runs now.
bool jobRunning();

}  // namespace quovina::app
