#pragma once
// The system's folder dialog (folder_win32.cpp).

#include <optional>
#include <string>

#include "installer/window_system.hpp"

namespace quovina::installer {

// Opens the folder dialog, owned by `owner`, on `initialFolder` (or its nearest parent that
// exists); the chosen folder's full path, or nullopt when cancelled or unavailable.
std::optional<std::string> pickFolderWithSystemDialog(Handle owner, const std::string& initialFolder);

}  // namespace quovina::installer
