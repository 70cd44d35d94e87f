#pragma once
// The private Python runtime under engine/runtime: reused and repaired when it is a 3.11, built
// fresh in a staging folder and swapped in otherwise; and the probes the final check uses.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::provision {

// milestone::kPython to kPythonReady: sets context.pythonExe to <installRoot>/engine/runtime/python.exe
// once the six key imports work there.
Result<void> ensureUniversalPython(StageContext& context);

// "3.11.9": platform.python_version() of that interpreter.
Result<std::string> pythonFullVersion(const std::string& pythonExe);
// The module imports in that interpreter.
Result<void> verifyPythonAt(const std::string& pythonExe, const std::string& module);
// Makes the embeddable runtime's python*._pth files list Lib\site-packages and import site.
Result<void> enableEmbeddedSitePackages(const std::string& pythonExe, const std::string& logPath);
// runtime/python.exe, then python.exe, then the first python.exe anywhere below; "" when none.
std::string findRuntimePython(const std::string& folder);
// The module imports in the interpreter found for the folder.
Result<void> verifyPythonImport(const std::string& folder, const std::string& module);

// The rewrite of one path-configuration file's text (CR LF line ends, one final line end).
std::string rewriteEmbeddedPth(std::string_view content);

}  // namespace quovina::provision
