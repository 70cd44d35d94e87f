#pragma once
// The stages that follow the preparation, in the order of a run. Each stage announces its
// milestone with setState when it begins and may move the percentage further inside its span;
// the first error ends the run.

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::run {

Result<void> runStages(StageContext& context);

}  // namespace quovina::run
