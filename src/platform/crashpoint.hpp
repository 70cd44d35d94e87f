#pragma once
// Fault injection for the crash and cancellation tests.
//
// crashPoint: natively, with QUOVINA_CRASH_AT=N in the environment, the Nth call stops the process
// at once with SIGKILL, after printing its label to stderr, so a test can prove that a run killed
// at any replacement step leaves every file whole. With QUOVINA_CRASH_MATCH=<text> only calls whose
// label contains the text are counted; with QUOVINA_CRASH_TRACE=1 every counted call prints its
// number and label (to find the points). In the Windows build the call goes through crashHook,
// which nothing in the shipped programs sets (and nothing reads the environment for it): only the
// Windows test program installs one, to end itself with TerminateProcess at a chosen point.
//
// cancelPoint: natively, with QUOVINA_CANCEL_AT=N, the Nth cancellation test of the run answers
// true, and the caller then raises the user's cancel request just before testing it, so the real
// cancellation path runs at exactly that point; QUOVINA_CANCEL_MATCH=<text> counts only the tests
// whose label contains the text, and QUOVINA_CANCEL_TRACE=1 lists every counted test with its
// label. The Windows build has no such hook: the call compiles to a constant.

#include <string_view>

namespace quovina::platform {

#ifdef _WIN32
using CrashHookFn = void (*)(const char* label);
// Null in the shipped programs.
extern CrashHookFn crashHook;
inline void crashPoint(const char* label) {
    if (const auto hook = crashHook) hook(label);
}
// Whether a label is worth building at all.
inline bool crashPointsWatched() { return crashHook != nullptr; }
inline bool cancelPoint(std::string_view, std::string_view) { return false; }
#else
void crashPoint(const char* label);
inline bool crashPointsWatched() { return true; }
// `kind` says what is being done (download chunk, ZIP entry...), `subject` on what.
bool cancelPoint(std::string_view kind, std::string_view subject);
#endif

}  // namespace quovina::platform
