#pragma once
// The launcher's and the application's own logs: "2025-03-07 14:05:09 text" + CR LF, one
// append per line; a failure to log is ignored.

#include <string>
#include <string_view>

namespace quovina::launcher {

std::string plainLogLine(std::string_view text);
void appendPlainLog(const std::string& path, std::string_view text);

}  // namespace quovina::launcher
