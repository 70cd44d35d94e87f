#include "run/verify.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/version.hpp"
#include "deploy/model.hpp"
#include "deploy/shortcuts.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "provision/python.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina {
namespace {

constexpr std::string_view kKeyModules[] = {"ctranslate2",     "sentencepiece", "faster_whisper",
                                            "huggingface_hub", "flask",         "flask_cors"};

// launcher.json's "target" member, or nothing when the text is not a JSON object with a string
// there.
std::optional<std::string> launcherTarget(const std::string& json) {
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto member = document.find("target");
    if (member == document.end()) return std::string();
    if (!member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

bool versionFileMatches(const std::string& content) { return text::trim(content) == kVersion; }

Result<void> verifyInstallation(const RunPaths& paths, const std::string& mode) {
    setState(milestone::kVerify, "Vérification finale complète...");
    const std::string app = path::join(paths.installRoot, "QuovinaApp.exe");
    const std::string required[] = {
        path::join(paths.installRoot, "QuovinaLauncher.exe"),
        app,
        paths.pythonExe,
        path::join(paths.appDir, "worker.py"),
        path::join(paths.appDir, "worker_bootstrap.py"),
        path::join(paths.appDir, "model_installer.py"),
        path::join(paths.appDir, "server.py"),
        path::join(paths.toolsDir, "ffmpeg.exe"),
        path::join(paths.toolsDir, "ffprobe.exe"),
        path::join(paths.toolsDir, "yt-dlp.exe"),
        path::join(paths.toolsDir, "deno.exe"),
    };
    for (const auto& file : required)
        if (!fsutil::fileExists(file)) return fail("vérification finale : fichier absent " + file);

    const std::string engine = path::join(paths.installRoot, "engine");
    for (const auto module : kKeyModules) {
        if (auto imported = verifyPythonImport(engine, std::string(module)); !imported)
            return std::unexpected(wrap("vérification finale Python : " + std::string(module), imported.error()));
    }

    if (!deploy::translationModelComplete(paths.modelDir))
        return fail("vérification finale : modèle de traduction incomplet");
    if (!deploy::speechModelComplete(paths.speechModelDir))
        return fail("vérification finale : modèle de reconnaissance vocale incomplet");

    for (const auto& file :
         {path::join(paths.programDir, "version.txt"), path::join(paths.installRoot, "quovina_wrapper_version.txt")}) {
        auto content = platform::readFile(file);
        if (!content || !versionFileMatches(*content))
            return fail("vérification finale : version incohérente dans " + file);
    }

    auto launcher = platform::readFile(path::join(paths.installRoot, "launcher.json"));
    if (!launcher) return std::unexpected(wrap("vérification finale de launcher.json", launcher.error()));
    const auto target = launcherTarget(*launcher);
    if (!target || !fsutil::samePath(*target, app))
        return fail("vérification finale : launcher.json ne cible pas l'interface canonique");

    const auto query =
        platform::runCaptured(platform::systemProgram("reg.exe"),
                              {"query", "HKCU\\" + std::string(deploy::kUninstallKey), "/v", "DisplayVersion"});
    const std::string answer = platform::consoleOutputText(query.output);
    if (!query.status || !text::contains(answer, kVersion))
        return fail("vérification finale : version Windows non enregistrée (" + std::string(text::trim(answer)) + ")");

    logInstall(paths.installLog,
               "Vérification finale réussie. Mode " + mode + ", version " + std::string(kVersion) + ".");
    setState(milestone::kDone, "Quovina V2.13.4 est prêt.");
    return {};
}

}  // namespace quovina
