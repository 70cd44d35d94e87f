#pragma once
// The stages that follow the preparation, in the order of a run. Each stage announces its
// milestone with setState when it begins and may move the percentage further inside its span;
// the first error ends the run.

#include <string>

#include "common/error.hpp"
#include "run/install.hpp"

namespace quovina::run {

Result<void> runStages(RunPaths& paths, const std::string& mode, bool desktopShortcut);

}  // namespace quovina::run
