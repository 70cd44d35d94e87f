#pragma once
// Safe extraction of the downloaded ZIP packages and the search of a file inside the result.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::fsutil {

// Extracts every entry below `destination` (created if needed); an entry whose name would land
// outside it fails the whole extraction before anything of that entry is written. Cancellation is
// tested before every entry.
Result<void> unzipArchive(const std::string& archive, const std::string& destination);
// The first file below `root` (depth first, names in byte order, links not followed) whose name
// equals `name` with letter case ignored; "" when there is none. Never fails.
std::string findNamedFile(const std::string& root, const std::string& name);

inline constexpr std::string_view kUnsafeZipPath = "archive ZIP contenant un chemin non sûr";

}  // namespace quovina::fsutil
