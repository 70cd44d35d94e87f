#pragma once
// pip in the private runtime and the pinned libraries installed into its own site-packages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "runstate/milestones.hpp"

namespace quovina::provision {

// pip answers "-m pip --version", or else is installed with bootstrapPip.
Result<void> ensurePip(const std::string& installRoot, const std::string& pythonExe, const std::string& logPath);
// Downloads get-pip.py into a temporary folder (always removed) and runs it, on progress bands
// placed just above the current target.
Result<void> bootstrapPip(const std::string& installRoot, const std::string& pythonExe, const std::string& logPath);
// "3.11": the runtime's major and minor version.
Result<std::string> pythonVersion(const std::string& pythonExe);
// pip install of the 33 pins into <runtimeDir>/Lib/site-packages.
Result<void> installPinnedPythonPackages(const std::string& installRoot, const std::string& logPath,
                                         const std::string& pythonExe, const std::string& runtimeDir,
                                         milestone::Span span);

// The progress bands of bootstrapPip for a current target t.
struct PipBands {
    int64_t downloadFrom, downloadTo, installFrom, installTo;
};
PipBands pipBandsFor(int64_t currentTarget);
// The 42 arguments of the pinned install.
std::vector<std::string> pinnedInstallArguments(const std::string& targetFolder);

}  // namespace quovina::provision
