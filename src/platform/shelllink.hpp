#pragma once
// Shell shortcuts (.lnk). Windows: the shell-link object (IShellLinkW saved through
// IPersistFile). Natively: a small text file with the same five properties, so that the stages
// that make and check shortcuts run in native tests.

#include <string>

#include "common/error.hpp"

namespace quovina::platform {

struct ShortcutInfo {
    std::string target;
    std::string arguments;
    std::string workingDirectory;
    std::string description;
};

// Creates the shortcut file, or rewrites an existing one with these four properties replaced.
Result<void> writeShortcut(const std::string& shortcutPath, const ShortcutInfo& info);
Result<ShortcutInfo> readShortcut(const std::string& shortcutPath);

}  // namespace quovina::platform
