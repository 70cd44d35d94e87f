#pragma once
// FFmpeg, FFprobe, yt-dlp and Deno in program/tools: kept while they answer their version query,
// downloaded again and replaced through a temporary name otherwise.

#include <string>

#include "common/error.hpp"

namespace quovina::provision {

Result<void> ensureUniversalTools(const std::string& installRoot, const std::string& logPath);

}  // namespace quovina::provision
