#include "platform/fs.hpp"

// The whole-file helpers, written once over File for both systems.

namespace quovina::platform {

Result<std::string> readFile(const std::string& path) {
    auto file = openFile(path, OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    std::string content;
    std::string buffer(65536, '\0');
    while (true) {
        auto n = file->read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        content.append(buffer.data(), *n);
    }
    return content;
}

Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned permissions) {
    auto file = openFile(path, OpenMode::CreateTruncate, permissions);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->close();
}

Result<void> writeFileFlushed(const std::string& path, std::string_view bytes, unsigned permissions) {
    auto file = openFile(path, OpenMode::CreateTruncate, permissions);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    if (auto flushed = file->sync(); !flushed) return flushed;
    return file->close();
}

}  // namespace quovina::platform
