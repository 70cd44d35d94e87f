#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quovina::platform {

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::string executablePath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string systemDirectory() { return {}; }

std::string systemProgram(const std::string& fileName) {
    // Natively the Windows tools are stand-ins found on PATH (tests put them there).
    const auto path = getEnv("PATH").value_or("");
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + fileName;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fileName;
}

std::string knownDesktopFolder() { return {}; }

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void writeStandardError(std::string_view text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

}  // namespace quovina::platform
