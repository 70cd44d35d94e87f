#pragma once
// Fault injection for the crash tests of the native build: with QUOVINA_CRASH_AT=N in the
// environment, the Nth call stops the process at once with SIGKILL, after printing its label to
// stderr, so a test can prove that a run killed at any replacement step leaves every file whole.
// With QUOVINA_CRASH_MATCH=<text> only calls whose label contains the text are counted; with
// QUOVINA_CRASH_TRACE=1 every counted call prints its number and label (to find the points).
// The shipped Windows build has no such hook: the call compiles to nothing there.

namespace quovina::platform {

#ifdef _WIN32
inline void crashPoint(const char*) {}
#else
void crashPoint(const char* label);
#endif

}  // namespace quovina::platform
