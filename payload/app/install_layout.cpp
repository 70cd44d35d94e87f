#include "install_layout.hpp"

#include "common/text.hpp"
#include "common/version.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "platform/fs.hpp"

namespace quovina::app {

InstallLayout layoutFor(const std::string& root) {
    auto under = [&](std::string_view relative) { return path::join(root, path::fromWindowsRelative(relative)); };
    InstallLayout layout;
    layout.root = root;
    layout.python = under("engine\\runtime\\python.exe");
    layout.bootstrap = under("program\\app\\worker_bootstrap.py");
    layout.worker = under("program\\app\\worker.py");
    layout.versionFile = under("program\\version.txt");
    layout.programDir = under("program");
    layout.scriptsDir = under("program\\app");
    layout.workerLog = under("program\\worker.log");
    layout.status = under("program\\status.json");
    layout.defaultOutput = under("videos_preparees");
    layout.settings = under("settings.json");
    layout.uiLog = under("app-ui.log");
    layout.engineOutput = under("program\\sortie-moteur.log");
    layout.launcher = under("QuovinaLauncher.exe");
    return layout;
}

std::optional<std::string> installRefusal(const InstallLayout& layout) {
    for (const auto* required : {&layout.python, &layout.bootstrap, &layout.worker})
        if (!fsutil::fileExists(*required)) return kIncompleteInstall;
    const auto version = platform::readFile(layout.versionFile);
    if (!version || text::trim(*version) != kVersion) return kEngineMismatch;
    for (const auto* script : {&layout.bootstrap, &layout.worker}) {
        const auto content = platform::readFile(*script);
        if (!content || !text::contains(*content, kVersionTag)) return kOldEngine;
    }
    return std::nullopt;
}

}  // namespace quovina::app
