#pragma once
// launcher.json as one record: written by the installer next to QuovinaLauncher.exe, read back
// by the launcher (and by the installer's final verification). Each side keeps its own encoding
// code; this record is what both agree on.

#include <string>
#include <vector>

namespace quovina {

// "target" (text), "args" (list of texts, optional) and "workDir" (text, optional).
struct LauncherConfig {
    std::string target;
    std::vector<std::string> args;
    std::string workDir;
};

}  // namespace quovina
