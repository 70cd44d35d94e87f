#include "run/stages.hpp"

#include "deploy/frontend.hpp"
#include "deploy/model.hpp"
#include "deploy/scripts.hpp"
#include "deploy/shortcuts.hpp"
#include "provision/python.hpp"
#include "provision/tools.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"
#include "run/verify.hpp"

namespace quovina::run {

Result<void> runStages(RunPaths& paths, const std::string& mode, bool desktopShortcut) {
    (void)paths;
    (void)mode;
    (void)desktopShortcut;
    setState(milestone::kPython, "Vérification ou installation du moteur Python...");
    auto python = provision::ensureUniversalPython(paths.installRoot, paths.installLog);
    if (!python) return std::unexpected(python.error());
    paths.pythonExe = *python;
    setState(milestone::kTools, "Vérification ou installation des outils multimédias...");
    if (auto tools = provision::ensureUniversalTools(paths.installRoot, paths.installLog); !tools) return tools;
    if (auto scripts =
            deploy::installEngineScripts({paths.installRoot, paths.installLog, paths.programDir, paths.pythonExe});
        !scripts)
        return scripts;
    if (auto model =
            deploy::provisionTranslationModel({paths.installRoot, paths.installLog, paths.programDir, paths.pythonExe});
        !model)
        return model;
    if (auto frontend = deploy::finalizeFrontend(paths.installRoot, paths.installLog, stopQuovinaProcesses); !frontend)
        return frontend;
    if (auto registered = deploy::registerShortcutsAndUninstall(paths.installRoot, desktopShortcut); !registered)
        return registered;
    return verifyInstallation(paths, mode);
}

}  // namespace quovina::run
