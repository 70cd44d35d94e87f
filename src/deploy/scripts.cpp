#include "deploy/scripts.hpp"

#include "deploy/payload.hpp"
#include "deploy/pyquote.hpp"
#include "fsutil/childrun.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::deploy {

std::string workerSyntaxCheckSnippet(const std::string& workerPath) {
    return "from pathlib import Path; compile(Path(" + pythonStringLiteral(workerPath) +
           ").read_text(encoding='utf-8'), 'worker.py', 'exec'); print('worker.py OK')";
}

Result<void> installEngineScripts(StageContext& stage) {
    setState(milestone::kScripts, "Installation des scripts moteur canoniques...");
    const std::string appDir = path::join(stage.programDir, "app");
    if (auto made = platform::createDirectories(appDir); !made) return made;

    for (const auto name : kEngineScripts) {
        auto script = engineScript(name);
        if (!script) return std::unexpected(wrap("lecture de " + std::string(name), script.error()));
        const std::string_view bytes = *script;
        if (bytes.empty()) return fail("fichier embarqué vide : " + std::string(name));
        const std::string target = path::join(appDir, name);
        if (auto written = fsutil::writeEmbeddedFileVerified(target, bytes, 0644); !written)
            return std::unexpected(wrap("remplacement vérifié de " + std::string(name), written.error()));
        logInstall(stage.installLog,
                   "Installé et vérifié : " + target + " ; SHA-256=" + platform::toHex(platform::sha256(bytes)));
    }

    // Not checked here: the final verification reads it back and names it if it is wrong.
    (void)fsutil::writeFileReplacing(path::join(stage.programDir, "version.txt"), kVersionFileContent, 0644);

    const std::string snippet = workerSyntaxCheckSnippet(path::join(appDir, "worker.py"));
    if (auto checked =
            fsutil::runLoggedProgress(stage.installRoot, stage.installLog, milestone::kScriptsSyntaxCheck.begin,
                                      milestone::kScriptsSyntaxCheck.end, stage.pythonExe, {"-c", snippet});
        !checked)
        return std::unexpected(wrap("validation syntaxique de worker.py", checked.error()));
    return {};
}

}  // namespace quovina::deploy
