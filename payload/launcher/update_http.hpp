#pragma once
// The update check's two transfers over the platform's HTTP client: the feed (5 seconds, read up
// to 1 MiB) and the installer (30 minutes, written to a file).

#include <chrono>
#include <string>

#include "common/error.hpp"
#include "update_check.hpp"

namespace quovina::launcher {

inline constexpr std::chrono::seconds kFeedTimeLimit{5};
inline constexpr size_t kFeedSizeCap = 1024 * 1024;
inline constexpr std::chrono::minutes kInstallerTimeLimit{30};

FeedReply fetchFeedOverHttp(const std::string& url, std::chrono::milliseconds limit = kFeedTimeLimit,
                            size_t sizeCap = kFeedSizeCap);

Result<void> downloadOverHttp(const std::string& url, const std::string& path,
                              std::chrono::milliseconds limit = kInstallerTimeLimit);

}  // namespace quovina::launcher
