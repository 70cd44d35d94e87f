#pragma once
// The application carried inside the installer: four engine scripts and two executables, placed
// whole into the image at build time and referred to by their installed names.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::deploy {

// In the order they are installed.
inline constexpr std::string_view kEngineScripts[] = {"worker.py", "worker_bootstrap.py", "model_installer.py",
                                                      "server.py"};
inline constexpr std::string_view kAppExe = "QuovinaApp.exe";
inline constexpr std::string_view kLauncherExe = "QuovinaLauncher.exe";
inline constexpr std::string_view kUninstallExe = "uninstall.exe";

// The carried bytes of a file; empty for a name that is not carried.
std::string_view embeddedFile(std::string_view name);
// True when the build could not find the executables and carries marked placeholders instead
// (an install then fails at the executable check).
bool payloadHasPlaceholders();

// The bytes that become uninstall.exe: the installer's own executable file, read when asked.
// Natively the running program is not a Windows installer; there the Windows build's installer
// stands in (or the file a test driver names).
std::string installerImagePath();
void setInstallerImagePath(std::string path);  // "" restores the default

// Test drivers only: take the two executables from a folder instead of the carried bytes (a
// native build whose Windows build folder has none).
void setExecutablesFolder(std::string folder);  // "" restores the carried bytes
// The bytes of QuovinaApp.exe or QuovinaLauncher.exe as this run installs them.
Result<std::string> frontendExecutable(std::string_view name);

// Test drivers only: the engine script named like `file` is taken from it instead of the carried
// bytes (a model installer that expects the digests of the test models a local hub serves).
void setEngineScriptOverride(std::string file);  // "" restores the carried bytes
// The bytes of an engine script as this run installs them.
Result<std::string> engineScript(std::string_view name);

}  // namespace quovina::deploy
