#include "options.hpp"

#include <cstdio>
#include <cstdlib>

#include "deploy/payload.hpp"
#include "fsutil/timing.hpp"
#include "provision/sources.hpp"
#include "runstate/state.hpp"

namespace quovina {
namespace {

std::string& cancelAtSentence() {
    static std::string sentence;
    return sentence;
}

}  // namespace

int applyRunOption(const std::string& option, const char* value) {
    // --mirror <base address>: every runtime and tool download from a local mirror (same paths).
    if (option == "--mirror") {
        if (!value) return -1;
        provision::useProvisionMirror(value);
        return 1;
    }
    // --cancel-at <text>: Cancel is pressed as soon as a status sentence beginning with <text> is
    // announced (tests of cancellation during a download, an extraction or a child program).
    if (option == "--cancel-at") {
        if (!value) return -1;
        cancelAtSentence() = value;
        return 1;
    }
    // --digests <file>: sha256sum-style lines for the mirror's artifacts.
    if (option == "--digests") {
        if (!value) return -1;
        if (auto loaded = provision::loadProvisionDigests(value); !loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
            return -1;
        }
        return 1;
    }
    // --child-tick <milliseconds>: a shorter progress and cancellation tick of the child programs,
    // so that even a short child has several cancellation points on a fast machine.
    if (option == "--child-tick") {
        if (!value || std::atol(value) <= 0) return -1;
        fsutil::timing().childTick = std::chrono::milliseconds(std::atol(value));
        return 1;
    }
    // --executables-from <folder>: QuovinaApp.exe and QuovinaLauncher.exe from that folder instead
    // of the carried bytes (a native build whose Windows build folder has none).
    if (option == "--executables-from") {
        if (!value) return -1;
        deploy::setExecutablesFolder(value);
        return 1;
    }
    // --engine-script <file>: the engine script of that name from this file instead of the carried
    // bytes (a model installer that expects the digests of the models a local hub serves).
    if (option == "--engine-script") {
        if (!value) return -1;
        deploy::setEngineScriptOverride(value);
        return 1;
    }
    // --installer-image <file>: the file installed as uninstall.exe (natively the running program
    // is not the Windows installer).
    if (option == "--installer-image") {
        if (!value) return -1;
        deploy::setInstallerImagePath(value);
        return 1;
    }
    return -1;
}

std::string runOptionsUsage() {
    return " [--mirror <adresse>] [--digests <fichier>] [--cancel-at <texte>] [--child-tick <ms>] [--executables-from "
           "<dossier>] "
           "[--installer-image <fichier>] [--engine-script <fichier>]";
}

void observeRunState(int64_t targetPercent, const std::string& sentence) {
    (void)targetPercent;
    const auto& prefix = cancelAtSentence();
    if (!prefix.empty() && sentence.starts_with(prefix)) installState.cancelRequested.store(true);
}

}  // namespace quovina
