#pragma once
// The check that stands between a fixed-version download and its first extraction or run.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::provision {

// Compares the file's SHA-256 with `expectedHex`. An empty expectation skips the check and says so
// in the install log, so that a build without digests is visible in every log it produces.
Result<void> checkDownloadDigest(const std::string& file, std::string_view expectedHex, std::string_view artifactName,
                                 const std::string& logPath);

}  // namespace quovina::provision
