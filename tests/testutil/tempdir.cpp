#include "testutil/tempdir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#ifdef _WIN32
#include "platform/win32/wide.hpp"
#endif

namespace quovina::testutil {

TempDir::TempDir() {
    auto made = platform::makeTempDirectory(platform::tempDirectory(), "quovina-test-");
    path_ = made ? *made : std::string();
}

TempDir::~TempDir() {
    if (!path_.empty()) (void)platform::removeAll(path_);
}

std::string TempDir::join(std::string_view relative) const { return path::join(path_, relative); }

std::string TempDir::write(std::string_view relative, std::string_view content) const {
    const std::string full = join(relative);
    (void)platform::createDirectories(path::dirName(full));
    (void)platform::writeFile(full, content);
    return full;
}

EnvOverride::EnvOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::getEnv(name_)) {
    platform::setEnv(name_, value);
}

EnvOverride::~EnvOverride() { platform::setEnv(name_, previous_); }

bool makeDirectoryLink(const std::string& target, const std::string& link) {
    if (!platform::createDirectories(target)) return false;
#ifdef _WIN32
    return CreateSymbolicLinkW(platform::win32::wide(link).c_str(), platform::win32::wide(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           platform::hasReparseAttribute(link);
#else
    return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

}  // namespace quovina::testutil
