#include "fsutil/files.hpp"

#include "common/text.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quovina::fsutil {

bool dirExists(const std::string& path) {
    const auto info = platform::fileInfo(path);
    return info && info->isDirectory;
}

bool fileExists(const std::string& path) {
    const auto info = platform::fileInfo(path);
    return info && !info->isDirectory;
}

bool samePath(const std::string& a, const std::string& b) {
    const auto absolute = [](const std::string& p) {
        const auto full = platform::absolutePath(p);
        return full ? path::clean(*full) : std::string();
    };
    return text::caseFold(absolute(a)) == text::caseFold(absolute(b));
}

bool sameWindowsPath(const std::string& a, const std::string& b) {
    return text::caseFold(path::win::clean(a)) == text::caseFold(path::win::clean(b));
}

std::string desktopDir() {
    if (auto known = platform::knownDesktopFolder(); !known.empty()) return known;
    const auto profile = platform::getEnv("USERPROFILE").value_or("");
    if (profile.empty()) return {};
    return path::join(profile, "Desktop");
}

std::string defaultInstallDir() {
    const auto local = platform::getEnv("LOCALAPPDATA").value_or("");
    return path::join(local, "Quovina");
}

Result<void> copyFile(const std::string& source, const std::string& destination) {
    if (samePath(source, destination)) return {};
    auto in = platform::openFile(source, platform::OpenMode::Read);
    if (!in) return std::unexpected(in.error());
    if (auto made = platform::createDirectories(path::dirName(destination)); !made) return made;
    auto out = platform::openFile(destination, platform::OpenMode::ReadWriteTruncate, 0666);
    if (!out) return std::unexpected(out.error());

    Result<void> copied;
    std::string buffer(1 << 17, '\0');
    while (true) {
        auto n = in->read(buffer);
        if (!n) {
            copied = std::unexpected(n.error());
            break;
        }
        if (*n == 0) break;
        if (auto written = out->write(std::string_view(buffer.data(), *n)); !written) {
            copied = written;
            break;
        }
    }
    auto closed = out->close();
    (void)in->close();
    if (!copied) return copied;
    return closed;
}

bool isReparsePoint(const std::string& path) { return platform::hasReparseAttribute(path); }

}  // namespace quovina::fsutil
