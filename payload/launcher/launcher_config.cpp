#include "launcher_config.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "fsutil/path.hpp"
#include "platform/cmdline.hpp"

namespace quovina::launcher {
namespace {

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string backslashes(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string extensionOf(std::string_view path) {
    const std::string base = path::win::baseName(path);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : text::asciiLower(base.substr(dot));
}

}  // namespace

std::string expandEnvReferences(std::string_view value, const EnvLookup& lookup) {
    std::string out;
    size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (c != '$' || i + 1 >= value.size()) {
            out += c;
            ++i;
            continue;
        }
        if (value[i + 1] == '{') {
            const size_t close = value.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) {
                out += c;  // "${" without a name or a closing brace is plain text
                ++i;
                continue;
            }
            out += lookup(std::string(value.substr(i + 2, close - i - 2))).value_or("");
            i = close + 1;
            continue;
        }
        size_t end = i + 1;
        while (end < value.size() && isNameChar(value[end])) ++end;
        if (end == i + 1) {
            out += c;
            ++i;
            continue;
        }
        out += lookup(std::string(value.substr(i + 1, end - i - 1))).value_or("");
        i = end;
    }
    return out;
}

std::string resolveConfiguredPath(std::string_view value, std::string_view baseDir, const EnvLookup& lookup) {
    const std::string expanded = backslashes(text::trim(expandEnvReferences(text::trim(value), lookup)));
    if (expanded.empty()) return {};
    if (path::win::isAbsolute(expanded)) return path::win::clean(expanded);
    // Rooted without a drive ("\Quovina\x.exe"): on the launcher's own drive.
    if (expanded[0] == '\\' && baseDir.size() >= 2 && baseDir[1] == ':')
        return path::win::clean(std::string(baseDir.substr(0, 2)) + expanded);
    return path::win::join(baseDir, expanded);
}

LaunchTarget resolveConfig(const LauncherConfig& config, std::string_view launcherDir, const EnvLookup& lookup) {
    LaunchTarget out;
    out.target = resolveConfiguredPath(config.target, launcherDir, lookup);
    out.args = config.args;
    out.workDir = resolveConfiguredPath(config.workDir, launcherDir, lookup);
    if (out.workDir.empty() && !out.target.empty()) out.workDir = path::win::dirName(out.target);
    return out;
}

bool isIgnoredTarget(std::string_view target, std::string_view launcherPath, const FileTest& isFile) {
    if (target.empty() || !isFile(std::string(target))) return true;
    if (text::equalFold(path::win::clean(target), path::win::clean(launcherPath))) return true;
    const std::string name = text::caseFold(path::win::baseName(target));
    return text::contains(name, "setup") || text::contains(name, "install");
}

TargetChoice chooseTarget(const std::optional<LauncherConfig>& config, std::string_view launcherPath,
                          const EnvLookup& lookup, const FileTest& isFile) {
    TargetChoice choice;
    const std::string launcherDir = path::win::dirName(launcherPath);
    if (config) {
        LaunchTarget configured = resolveConfig(*config, launcherDir, lookup);
        if (!isIgnoredTarget(configured.target, launcherPath, isFile)) {
            choice.chosen = std::move(configured);
            return choice;
        }
        choice.logLines.push_back("Cible launcher.json ignorée : " + configured.target);
    }
    for (const std::string_view name : kKnownPrograms) {
        const std::string candidate = path::win::join(launcherDir, name);
        if (isIgnoredTarget(candidate, launcherPath, isFile)) continue;
        choice.chosen = LaunchTarget{candidate, {}, launcherDir};
        return choice;
    }
    choice.failure = "aucun programme Quovina n'a été trouvé dans " + launcherDir;
    return choice;
}

Result<std::string> quoteForBatch(std::string_view argument) {
    // cmd.exe reads the whole line before the script sees it: quotes keep & | < > ( ) ^ and blanks
    // literal, a doubled quote stays inside the argument, and "%" is written so that no variable
    // can be expanded ("%%cd:~,%" reads back as a single "%"). Line ends and NUL would end the
    // command early, so they are refused.
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '\r' || c == '\n' || c == '\0') return fail("argument impossible à transmettre à un script");
        if (c == '"')
            out += "\"\"";
        else if (c == '%')
            out += "%%cd:~,%";
        else
            out += c;  // backslashes mean nothing to cmd.exe
    }
    out += '"';
    return out;
}

Result<LaunchCommand> launchCommandFor(const LaunchTarget& target, const std::string& cmdExe,
                                       const std::string& powershellExe) {
    const std::string extension = extensionOf(target.target);
    LaunchCommand command;
    command.workDir = target.workDir;
    if (extension == ".bat" || extension == ".cmd") {
        // /d: no AutoRun commands; /e:ON /v:OFF: "!" stays literal; /s /c "...": cmd.exe drops
        // exactly the outer pair of quotes and runs the rest as written.
        auto script = quoteForBatch(target.target);
        if (!script) return fail(script.error());
        std::string inner = *script;
        for (const auto& arg : target.args) {
            auto quoted = quoteForBatch(arg);
            if (!quoted) return fail(quoted.error());
            inner += ' ';
            inner += *quoted;
        }
        command.program = cmdExe;
        command.commandLine = platform::quoteWindowsArgument(cmdExe) + " /d /e:ON /v:OFF /s /c \"" + inner + "\"";
        command.hideWindow = true;
        return command;
    }
    if (extension == ".ps1") {
        std::vector<std::string> args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", target.target};
        args.insert(args.end(), target.args.begin(), target.args.end());
        command.program = powershellExe;
        command.commandLine = platform::buildWindowsCommandLine(powershellExe, args);
        command.hideWindow = true;
        return command;
    }
    command.program = target.target;
    command.commandLine = platform::buildWindowsCommandLine(target.target, target.args);
    return command;
}

}  // namespace quovina::launcher
