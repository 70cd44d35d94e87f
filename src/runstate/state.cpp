#include "runstate/state.hpp"

#include "platform/crashpoint.hpp"

namespace quovina {

InstallState installState;

namespace {
std::atomic<StateListener> listener{nullptr};
}

void setStateListener(StateListener l) { listener.store(l); }

void setState(int64_t percent, std::string sentence) {
    int64_t target;
    {
        std::lock_guard guard(installState.lock);
        if (installState.targetPercent < percent) installState.targetPercent = percent;
        installState.statusSentence = std::move(sentence);
        target = installState.targetPercent;
        if (!listener.load()) return;
        sentence = installState.statusSentence;
    }
    if (const auto l = listener.load()) l(target, sentence);
}

StateSnapshot snapshotState() {
    std::lock_guard guard(installState.lock);
    return {installState.targetPercent, installState.statusSentence, installState.finished.load(),
            installState.succeeded.load()};
}

Result<void> checkCancelled(std::string_view kind, std::string_view subject) {
    // The hook presses Cancel as the wizard does, so everything after it is the real path.
    if (platform::cancelPoint(kind, subject)) installState.cancelRequested.store(true);
    if (installState.cancelRequested) return fail(std::string(kCancelled));
    return {};
}

void resetStateForRun(std::string installFolder, std::string executedMode) {
    installState.cancelRequested.store(false);
    installState.finished.store(false);
    installState.succeeded.store(false);
    {
        std::lock_guard guard(installState.lock);
        installState.targetPercent = 0;
        installState.statusSentence = "Préparation de l’installation...";
        installState.resultMessage.clear();
    }
    installState.installFolder = std::move(installFolder);
    installState.executedMode = std::move(executedMode);
    installState.running.store(true);
}

}  // namespace quovina
