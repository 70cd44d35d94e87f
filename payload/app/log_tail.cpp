#include "log_tail.hpp"

namespace quovina::app {

std::vector<std::string> LogTail::poll() {
    std::vector<std::string> lines;
    const auto info = platform::fileInfo(path_);
    if (!info || info->isDirectory) return lines;
    if (info->size < offset_ || !file_.isOpen()) {
        // New or rewritten file: from its first byte. The handle stays open between calls (it
        // shares writing and deletion, so the engine is never hindered).
        auto opened = platform::openFile(path_, platform::OpenMode::Read);
        if (!opened) return lines;
        file_ = std::move(*opened);
        offset_ = 0;
        partial_.clear();
    }
    char buffer[16384];
    while (true) {
        auto n = file_.read(buffer);
        if (!n || *n == 0) break;
        offset_ += *n;
        partial_.append(buffer, *n);
    }
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = partial_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    partial_.erase(0, start);
    return lines;
}

std::vector<std::string> LogTail::finish() {
    auto lines = poll();
    if (!partial_.empty()) {
        if (partial_.back() == '\r') partial_.pop_back();
        lines.push_back(std::move(partial_));
        partial_.clear();
    }
    return lines;
}

}  // namespace quovina::app
