#pragma once
// Small helpers for tests: a temporary folder removed at the end, a scoped environment change,
// and a directory link.

#include <optional>
#include <string>
#include <string_view>

namespace quovina::testutil {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path in the running system's separators.
    std::string join(std::string_view relative) const;
    // Writes a file (creating folders) and returns its full path.
    std::string write(std::string_view relative, std::string_view content) const;

private:
    std::string path_;
};

class EnvOverride {
public:
    EnvOverride(std::string name, std::optional<std::string> value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Creates `target` as a folder and `link` as a link to it (a symbolic link natively; on Windows
// a directory symbolic link when the system allows it). False when links cannot be made here.
bool makeDirectoryLink(const std::string& target, const std::string& link);

}  // namespace quovina::testutil
