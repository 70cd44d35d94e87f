#include "plain_log.hpp"

#include "common/clock.hpp"
#include "platform/fs.hpp"

namespace quovina::launcher {

std::string plainLogLine(std::string_view text) { return clock::logStamp() + " " + std::string(text) + "\r\n"; }

void appendPlainLog(const std::string& path, std::string_view text) {
    auto file = platform::openFile(path, platform::OpenMode::Append, 0644);
    if (!file) return;
    (void)file->write(plainLogLine(text));
    (void)file->close();
}

}  // namespace quovina::launcher
