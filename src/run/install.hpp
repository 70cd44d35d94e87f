#pragma once
// One install run: the install task, the stage order with its progress milestones, the
// preparation (install folder, log header, closing running copies, backup) and the install mode.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina {

inline constexpr std::string_view kModeFresh = "installation neuve";
inline constexpr std::string_view kModeUpdate = "mise à jour et contrôle";
inline constexpr std::string_view kModeRepair = "réparation";

// The paths of one run, all derived from the install root.
struct RunPaths {
    std::string installRoot;
    std::string installLog;
    std::string programDir;      // program
    std::string appDir;          // program\app: engine scripts
    std::string toolsDir;        // program\tools
    std::string modelDir;        // program\models\ct2fast-opus-mt-en-fr
    std::string speechModelDir;  // program\models\faster-whisper-base
    std::string pythonExe;       // returned by the Python stage
};
RunPaths runPathsFor(const std::string& installRoot);

std::string detectInstallMode(const std::string& folder);

// taskkill.exe for the three image names; only log lines, never a failure.
void stopQuovinaProcesses(const std::string& logPath);

// The six files the preparation backs up, relative to the install root (Windows separators).
inline constexpr std::string_view kBackupFiles[] = {
    "QuovinaApp.exe",
    "QuovinaLauncher.exe",
    "launcher.json",
    "program\\app\\worker.py",
    "program\\app\\worker_bootstrap.py",
    "program\\app\\server.py",
};

// The run's first stage (milestone::kPreparation to kBackup): cancellation test, install folder, log header, closing
// running copies, backup of the six files.
Result<RunPaths> prepareInstall(const std::string& folderText, const std::string& mode);

Result<void> performInstall(const std::string& folderText, bool desktopShortcut);

// The install task's body: performInstall, then the outcome into installState in the order
// succeeded, running, finished. Returns the outcome for drivers that run it themselves.
Result<void> runInstallTask(const std::string& folderText, bool desktopShortcut);
// Starts runInstallTask on a task of its own that nobody joins.
void startInstallTask(const std::string& folderText, bool desktopShortcut);

}  // namespace quovina
