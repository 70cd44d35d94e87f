#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/process.hpp"

extern char** environ;

namespace quovina::platform {
namespace {

// The installer's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced =
            std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

std::string consoleOutputText(std::string_view bytes) { return std::string(bytes); }

Result<Child> Child::start(const ChildSpec& spec) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* b;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(b);
        }
    } cleanup{&actions, &attributes};

    // Its own process group, so that a kill reaches the programs it starts itself.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    switch (spec.output) {
        case ChildOutput::Null:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            break;
        case ChildOutput::Capture:
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(systemError(spec.program, errno));
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
            break;
        case ChildOutput::File: {
            const int fd = spec.outputFile ? static_cast<int>(spec.outputFile->nativeHandle()) : -1;
            if (fd < 0) return fail(spec.program + " : sortie invalide");
            posix_spawn_file_actions_adddup2(&actions, fd, 1);
            posix_spawn_file_actions_adddup2(&actions, fd, 2);
            break;
        }
    }
    if (!spec.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.workDir.c_str());

    std::vector<std::string> argvStore;
    argvStore.push_back(spec.program);
    argvStore.insert(argvStore.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    std::vector<char*> envp;
    if (!spec.environment.empty()) {
        envStore = childEnvironment(spec.environment);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(),
                                 envp.empty() ? environ : envp.data());
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return std::unexpected(systemError(spec.program, rc));
    }
    Child child;
    child.process_ = ProcessHandle(pid);
    child.pipe_ = SystemHandle(pipeFds[0]);
    return child;
}

Result<void> Child::wait() {
    if (!process_ || reaped_) return fail("processus non démarré");
    if (pipe_) {
        char buffer[8192];
        while (true) {
            const ssize_t n = ::read(static_cast<int>(pipe_.get()), buffer, sizeof buffer);
            if (n > 0)
                output_.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        pipe_.reset();
    }
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_.get()), &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(systemError("waitpid", errno));
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) {
        exitCode_ = 128 + WTERMSIG(status);
        return fail("signal: " + std::to_string(WTERMSIG(status)));
    }
    exitCode_ = WEXITSTATUS(status);
    if (exitCode_ != 0) return std::unexpected(exitStatusError(static_cast<uint32_t>(exitCode_)));
    return {};
}

void Child::kill() noexcept {
    if (process_.get() <= 0 || reaped_) return;
    // The whole process group: the child and what it started.
    ::kill(-static_cast<pid_t>(process_.get()), SIGKILL);
    ::kill(static_cast<pid_t>(process_.get()), SIGKILL);
}

}  // namespace quovina::platform
