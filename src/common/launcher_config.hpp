#pragma once
// launcher.json as one record and its one codec: written by the installer next to
// QuovinaLauncher.exe, read back by the launcher and by the installer's final verification.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quovina {

// "target" (text), "args" (list of texts, optional) and "workDir" (text, optional).
struct LauncherConfig {
    std::string target;
    std::vector<std::string> args;
    std::string workDir;
};

// launcher.json: "target" always, "args" only when not empty, "workDir" only when not empty;
// two-blank indentation, LF line ends, no final line end; <, > and & as \u003c, \u003e, \u0026.
std::string encodeLauncherConfig(const LauncherConfig& config);
// A JSON string with the escapes above (quotes included).
std::string jsonString(std::string_view text);

// The members above; "args" and "workDir" may be absent or null.
Result<LauncherConfig> parseLauncherConfig(std::string_view json);

}  // namespace quovina
