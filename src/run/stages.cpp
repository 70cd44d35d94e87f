#include "run/stages.hpp"

#include "provision/python.hpp"
#include "provision/tools.hpp"
#include "run/log.hpp"
#include "run/state.hpp"

namespace quovina {

Result<void> runStages(RunPaths& paths, const std::string& mode, bool desktopShortcut) {
    (void)paths;
    (void)mode;
    (void)desktopShortcut;
    setState(8, "Vérification ou installation du moteur Python...");
    auto python = ensureUniversalPython(paths.installRoot, paths.installLog);
    if (!python) return std::unexpected(python.error());
    paths.pythonExe = *python;
    setState(42, "Vérification ou installation des outils multimédias...");
    if (auto tools = ensureUniversalTools(paths.installRoot, paths.installLog); !tools) return tools;
    // 58 %: engine scripts, version file, syntax check.
    // 63 %: translation model.
    // 86 %: executables, launcher configuration, wrapper version file.
    // 92 %: shortcuts and uninstall entry.
    // 96 %: final verification.
    return {};
}

}  // namespace quovina
