#pragma once
// The last stage of every run: the installation checked from the outside (files, imports, model,
// version files, launcher.json, the uninstall entry) before success is announced.

#include <string>

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::run {

// milestone::kVerify to kDone (runstate/milestones.hpp); the first failed check is the run's error.
Result<void> verifyInstallation(StageContext& context);

// The trimmed content is exactly "2.13.4".
bool versionFileMatches(const std::string& content);

}  // namespace quovina::run
