#pragma once
// What every stage of an install run receives: the installation's folders, its log and the run's
// choices. The stages run in a fixed order over one context; the Python stage fills in the
// interpreter the later stages use.

#include <functional>
#include <string>

#include "common/error.hpp"

namespace quovina {

// Closes the running copies of Quovina before their files are replaced; never fails.
using StopProcessesFn = std::function<void(const std::string& logPath)>;

struct StageContext {
    std::string installRoot;
    std::string installLog;
    std::string programDir;  // <installRoot>/program
    std::string pythonExe;   // <installRoot>/engine/runtime/python.exe, once the Python stage has run
    std::string mode;        // "installation neuve", "mise à jour et contrôle" or "réparation"
    bool desktopShortcut = true;
    StopProcessesFn stopProcesses;
};

// The shape of every stage: it announces its milestone, works, and the first error ends the run.
using Stage = Result<void> (*)(StageContext& context);

}  // namespace quovina
