#pragma once
// Local time stamps in the two shapes the logs and the backup folders use.

#include <chrono>
#include <ctime>
#include <string>

namespace quovina::clock {

// The local calendar date and time of a moment.
std::tm localParts(std::chrono::system_clock::time_point when);

// "2025-03-07 14:05:09": log lines and headers.
std::string logStamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
// "20250307-140509": backup folder names.
std::string folderStamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace quovina::clock
