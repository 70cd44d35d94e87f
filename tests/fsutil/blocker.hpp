#pragma once
// Makes renames onto a path fail until released, the way a file held open by another program
// does on Windows: there the file is opened without delete sharing; on POSIX, where an open file
// never blocks a rename, a non-empty folder stands at the path instead.

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"
#endif

#include <string>

#include "platform/fs.hpp"

namespace quovina::testutil {

class RenameBlocker {
public:
    // On Windows `path` must be an existing file; on POSIX it must not exist yet.
    explicit RenameBlocker(std::string path) : path_(std::move(path)) {
#ifdef _WIN32
        handle_.reset(CreateFileW(platform::win32::wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
#else
        (void)platform::createDirectories(path_);
        (void)platform::writeFile(path_ + "/occupé", "x");
#endif
    }
    ~RenameBlocker() { release(); }
    RenameBlocker(const RenameBlocker&) = delete;
    RenameBlocker& operator=(const RenameBlocker&) = delete;

    void release() {
#ifdef _WIN32
        handle_.reset();
#else
        (void)platform::removeAll(path_);
#endif
    }

private:
    std::string path_;
#ifdef _WIN32
    platform::win32::Handle handle_;
#endif
};

}  // namespace quovina::testutil
