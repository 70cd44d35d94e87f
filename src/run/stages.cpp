#include "run/stages.hpp"

#include "run/log.hpp"
#include "run/state.hpp"

namespace quovina {

Result<void> runStages(RunPaths& paths, const std::string& mode, bool desktopShortcut) {
    (void)paths;
    (void)mode;
    (void)desktopShortcut;
    // 8 %: Python runtime, pip and pinned libraries.
    // 42 %: FFmpeg, FFprobe, yt-dlp, Deno.
    // 58 %: engine scripts, version file, syntax check.
    // 63 %: translation model.
    // 86 %: executables, launcher configuration, wrapper version file.
    // 92 %: shortcuts and uninstall entry.
    // 96 %: final verification.
    return {};
}

}  // namespace quovina
