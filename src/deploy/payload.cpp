#include "deploy/payload.hpp"

#include <mutex>

#include "deploy/payload_data.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quovina::deploy {
namespace {

// Set by drivers before a run starts; read by the run.
std::mutex overridesLock;
std::string installerImageOverride;
std::string executablesFolderOverride;
std::string engineScriptOverride;

}  // namespace

std::string_view embeddedFile(std::string_view name) {
    for (int i = 0; i < detail::payloadBlockCount; ++i) {
        const auto& block = detail::payloadBlocks[i];
        if (name == block.name) return std::string_view(block.begin, static_cast<size_t>(block.end - block.begin));
    }
    return {};
}

bool payloadHasPlaceholders() { return detail::payloadHasPlaceholderBlocks; }

std::string installerImagePath() {
    {
        std::lock_guard guard(overridesLock);
        if (!installerImageOverride.empty()) return installerImageOverride;
    }
#if defined(_WIN32) || !defined(QUOVINA_NATIVE_INSTALLER_IMAGE)
    return platform::executablePath();
#else
    return QUOVINA_NATIVE_INSTALLER_IMAGE;
#endif
}

void setInstallerImagePath(std::string path) {
    std::lock_guard guard(overridesLock);
    installerImageOverride = std::move(path);
}

void setExecutablesFolder(std::string folder) {
    std::lock_guard guard(overridesLock);
    executablesFolderOverride = std::move(folder);
}

Result<std::string> frontendExecutable(std::string_view name) {
    std::string folder;
    {
        std::lock_guard guard(overridesLock);
        folder = executablesFolderOverride;
    }
    if (folder.empty()) return std::string(embeddedFile(name));
    return platform::readFile(path::join(folder, name));
}

void setEngineScriptOverride(std::string file) {
    std::lock_guard guard(overridesLock);
    engineScriptOverride = std::move(file);
}

Result<std::string> engineScript(std::string_view name) {
    std::string file;
    {
        std::lock_guard guard(overridesLock);
        file = engineScriptOverride;
    }
    if (file.empty() || path::baseName(file) != name) return std::string(embeddedFile(name));
    return platform::readFile(file);
}

}  // namespace quovina::deploy
