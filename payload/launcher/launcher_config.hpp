#pragma once
// What the launcher starts: launcher.json read from its own folder, references to environment
// variables expanded, relative paths taken against that folder, the targets it refuses, and the
// command that starts a program or a script. Windows-style paths as text, so that every rule is
// tested natively.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/launcher_config.hpp"

namespace quovina::launcher {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using FileTest = std::function<bool(const std::string&)>;

// "$NAME" (letters, digits, underscore) and "${NAME}" (anything up to the brace) become the
// variable's value, or nothing when it is unset. A "$" followed by neither stays as it is, and so
// does an unclosed "${".
std::string expandEnvReferences(std::string_view value, const EnvLookup& lookup);

// Trimmed, expanded, slashes read as backslashes, relative to `baseDir` unless absolute, cleaned.
// Empty stays empty.
std::string resolveConfiguredPath(std::string_view value, std::string_view baseDir, const EnvLookup& lookup);

struct LaunchTarget {
    std::string target;
    std::vector<std::string> args;
    std::string workDir;
};

// The configured target resolved against the launcher's folder; `workDir` defaults to the
// target's folder.
LaunchTarget resolveConfig(const LauncherConfig& config, std::string_view launcherDir, const EnvLookup& lookup);

// True for a target that must not be started: missing (or a folder), the launcher itself, or a
// program whose name contains "setup" or "install" (uninstall.exe among them).
bool isIgnoredTarget(std::string_view target, std::string_view launcherPath, const FileTest& isFile);

// Programs looked for in the launcher's folder when launcher.json gives nothing usable, in order.
inline constexpr std::array<std::string_view, 2> kKnownPrograms = {"QuovinaApp.exe", "Quovina.exe"};

struct TargetChoice {
    std::optional<LaunchTarget> chosen;
    std::vector<std::string> logLines;  // "Cible launcher.json ignorée : ..." and the like
    std::string failure;                // cause when nothing can be started
};

// `config` is nullopt when launcher.json is missing or unreadable.
TargetChoice chooseTarget(const std::optional<LauncherConfig>& config, std::string_view launcherPath,
                          const EnvLookup& lookup, const FileTest& isFile);

struct LaunchCommand {
    std::string program;      // full path handed to CreateProcess
    std::string commandLine;  // whole command line, program included
    std::string workDir;
    bool hideWindow = false;
};

// A .bat or .cmd target runs through cmd.exe, a .ps1 target through PowerShell, anything else
// directly. Fails for an argument that cmd.exe cannot receive intact (line ends, NUL).
Result<LaunchCommand> launchCommandFor(const LaunchTarget& target, const std::string& cmdExe,
                                       const std::string& powershellExe);

// One argument of a batch script, quoted so that cmd.exe neither splits it nor expands
// variables in it.
Result<std::string> quoteForBatch(std::string_view argument);

}  // namespace quovina::launcher
