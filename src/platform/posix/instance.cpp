#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/env.hpp"
#include "platform/instance.hpp"

namespace quovina::platform {

std::optional<InstanceLock> InstanceLock::acquire(const std::string& name) {
    const std::string file = getEnv("TMPDIR").value_or("/tmp") + "/" + name + ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return InstanceLock(SystemHandle());
    SystemHandle held(fd);
    // flock belongs to the open file description: a second acquire in this process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return InstanceLock(std::move(held));
}

}  // namespace quovina::platform
