#include "run/stages.hpp"

#include "deploy/frontend.hpp"
#include "deploy/model.hpp"
#include "deploy/scripts.hpp"
#include "deploy/shortcuts.hpp"
#include "provision/python.hpp"
#include "provision/tools.hpp"
#include "run/verify.hpp"

namespace quovina::run {

namespace {

constexpr Stage kStages[] = {
    provision::ensureUniversalPython,   // engine/runtime, sets the context's interpreter
    provision::ensureUniversalTools,    // program/tools
    deploy::installEngineScripts,       // program/app
    deploy::provisionTranslationModel,  // program/models
    deploy::finalizeFrontend,           // the executables and launcher.json
    deploy::registerShortcutsAndUninstall,
    verifyInstallation,
};

}  // namespace

Result<void> runStages(StageContext& context) {
    for (const Stage stage : kStages)
        if (auto done = stage(context); !done) return done;
    return {};
}

}  // namespace quovina::run
