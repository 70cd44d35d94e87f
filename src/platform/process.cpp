#include "platform/process.hpp"

// What does not depend on the system: the exit-status error and the two run-and-wait helpers.
namespace quovina::platform {

Error exitStatusError(uint32_t code) { return Error("exit status " + std::to_string(code)); }

RunOutput runCaptured(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                      std::vector<std::pair<std::string, std::string>> environment) {
    ChildSpec spec{program, args, workDir, ChildOutput::Capture};
    spec.environment = std::move(environment);
    auto child = Child::start(spec);
    if (!child) return {std::unexpected(child.error()), {}};
    auto status = child->wait();
    return {std::move(status), child->output()};
}

Result<void> runQuiet(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
    auto child = Child::start({program, args, workDir, ChildOutput::Null});
    if (!child) return std::unexpected(child.error());
    return child->wait();
}

}  // namespace quovina::platform
