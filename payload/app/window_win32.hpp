#pragma once
// The application's window: built, shown and run until closed.
#include <windows.h>

#include <string>
#include <vector>

namespace quovina::app {

// The window's class: a second start of the application finds the first window by it.
inline constexpr wchar_t kWindowClassName[] = L"QuovinaApp2134";

// `sources`: files or addresses given on the command line, queued at once.
int runAppWindow(HINSTANCE instance, const std::vector<std::string>& sources);

// Adds sources to the jobs to run.
void enqueueSources(const std::vector<std::string>& sources);
bool jobRunning();

// Adds each source (an address or a file, completed and made absolute as the source field's) to the
// queue with the options shown in the window, and starts the queue unless a job runs. A refused
// option or source is shown to the user.
void enqueueSources(const std::vector<std::string>& sources);
// Whether an engine job runs now.
bool jobRunning();

}  // namespace quovina::app
