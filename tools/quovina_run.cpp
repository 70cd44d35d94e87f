// quovina-run: runs one install headless, as the wizard's Install button would, and prints what
// the window would show: every change of target percent and status sentence, then the outcome.
//
//   quovina-run [--desktop] [--cancel-before-start] [options of later stages] <folder>

#include <cstdio>
#include <cstring>
#include <string>

#include "run/install.hpp"
#include "options.hpp"
#include "runstate/state.hpp"

using namespace quovina;

namespace {

// Returns 2 so that main can pass it on as the exit status, distinct from 1 for a failed install;
// the text goes to stderr and keeps stdout for the run's report.
int usage() {
    std::fprintf(stderr, "usage : quovina-run [--desktop] [--cancel-before-start]%s <dossier>\n",
                 runOptionsUsage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool desktop = false;
    bool cancelBeforeStart = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--desktop")
            desktop = true;
        else if (arg == "--cancel-before-start")
            cancelBeforeStart = true;
        else if (arg.starts_with("--")) {
            // Null when the option is the last argument. The value is only peeked at: the returned
            // count, 0 or 1, decides whether the loop skips it.
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            const int used = applyRunOption(arg, value);
            if (used < 0) return usage();
            i += used;
        } else if (folder.empty())
            folder = arg;
        else
            return usage();
    }
    // An empty folder doubles as "not given yet", so an argument of "" also ends here.
    if (folder.empty()) return usage();

    resetStateForRun(folder, run::detectInstallMode(folder));
    // Set after the reset and before the task, so the request is already pending when the install
    // starts.
    if (cancelBeforeStart) installState.cancelRequested.store(true);

    setStateListener(+[](int64_t percent, const std::string& sentence) {
        // Runs ahead of the duplicate check, so it sees repeated states that are not printed.
        observeRunState(percent, sentence);
        // Starting at -1 lets a first report of 0 with an empty sentence still print.
        static int64_t lastPercent = -1;
        static std::string lastSentence;
        if (percent == lastPercent && sentence == lastSentence) return;
        lastPercent = percent;
        lastSentence = sentence;
        std::printf("%3lld %% %s\n", static_cast<long long>(percent), sentence.c_str());
        std::fflush(stdout);
    });
    const auto outcome = run::runInstallTask(folder, desktop);

    if (outcome) {
        std::printf("Résultat : succès\n");
        return 0;
    }
    std::printf("Résultat : échec\nErreur : %s\n", outcome.error().message().c_str());
    // Held until main returns, because printf reads the message's own buffer.
    std::lock_guard guard(installState.lock);
    std::printf("Texte de la page de résultat :\n%s\n", installState.resultMessage.c_str());
    return 1;
}
