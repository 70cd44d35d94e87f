#pragma once
// The engine scripts stage: the four carried scripts written and proved byte for byte, the
// program folder's version identity file, and one compile of the worker by the installed runtime.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::deploy {

// "2.13.4" CR LF: program/version.txt and the wrapper version file.
inline constexpr std::string_view kVersionFileContent = "2.13.4\r\n";

// milestone::kScripts to the end of kScriptsSyntaxCheck (runstate/milestones.hpp).
Result<void> installEngineScripts(StageContext& stage);

// The one-line program that compiles worker.py without running it.
std::string workerSyntaxCheckSnippet(const std::string& workerPath);

}  // namespace quovina::deploy
