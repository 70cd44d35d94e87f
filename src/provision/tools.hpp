#pragma once
// FFmpeg, FFprobe, yt-dlp and Deno in program/tools: kept while they answer their version query,
// downloaded again and replaced through a temporary name otherwise.

#include <string>

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::provision {

// milestone::kTools to kToolsReady.
Result<void> ensureUniversalTools(StageContext& context);

}  // namespace quovina::provision
