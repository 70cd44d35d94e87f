#include "provision/runnable.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace quovina::provision {

Result<void> makeRunnable(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || ::chmod(path.c_str(), (info.st_mode & 07777) | 0111) != 0)
        return fail(path + " : " + std::strerror(errno));
    return {};
#endif
}

}  // namespace quovina::provision
