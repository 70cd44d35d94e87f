#include "fsutil/childrun.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/timing.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::fsutil {
namespace {

// The exit result handed from the waiter task to the install task: a queue of capacity one,
// written once, so the waiter never blocks on it.
class ExitSlot {
public:
    void put(Result<void> result) {
        {
            std::lock_guard guard(mutex_);
            result_ = std::move(result);
        }
        ready_.notify_one();
    }
    // The result, or nothing when `deadline` came first.
    std::optional<Result<void>> takeUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(mutex_);
        ready_.wait_until(guard, deadline, [&] { return result_.has_value(); });
        return std::exchange(result_, std::nullopt);
    }
    Result<void> take() {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [&] { return result_.has_value(); });
        return *std::exchange(result_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result<void>> result_;
};

std::string statusSentenceFor(const std::vector<std::string>& args) {
    const std::string joined = text::asciiLower(text::join(args, " "));
    if (text::contains(joined, "--install-speech"))
        return "Téléchargement et vérification du modèle de reconnaissance vocale...";
    if (text::contains(joined, "modele_vocal_ok"))
        return "Chargement de contrôle du modèle de reconnaissance vocale...";
    if (text::contains(joined, "model_installer.py"))
        return "Téléchargement et vérification du modèle anglais-français...";
    if (text::contains(joined, "modele_ok")) return "Chargement de contrôle du modèle de traduction...";
    if (text::contains(joined, "worker.py ok")) return "Validation du moteur de traitement...";
    return "Installation et vérification des composants en cours...";
}

// How the cancellation hook names a child: the program and what it runs (a script, a module, the
// first statement of a code snippet), not the arguments that follow.
std::string childLabel(const std::string& program, const std::vector<std::string>& args) {
    std::string label = path::baseName(program);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-c" && i + 1 < args.size())
            return label + " -c " + args[i + 1].substr(0, args[i + 1].find(';'));
        if (!args[i].starts_with('-')) return label + " " + path::baseName(args[i]);
    }
    return label;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pythonUtf8Environment() { return {{"PYTHONUTF8", "1"}}; }

Result<void> runLoggedProgress(const std::string& workDir, const std::string& logPath, int startPercent,
                               int boundPercent, const std::string& program, const std::vector<std::string>& args) {
    auto log = platform::openFile(logPath, platform::OpenMode::Append, 0644);
    if (!log) return std::unexpected(log.error());
    (void)log->write("\r\n[" + clock::logStamp() + "] " + program + " " + text::join(args, " ") + "\r\n");

    // One handle for both streams keeps the child's output in the order it was written.
    platform::ChildSpec spec{program, args, workDir, platform::ChildOutput::File, &*log};
    spec.environment = pythonUtf8Environment();
    auto child = platform::Child::start(spec);
    if (!child) return std::unexpected(child.error());

    ExitSlot slot;
    std::thread waiter([&] { slot.put(child->wait()); });
    // Every way out below has the waiter's result in hand, so the waiter has ended and the join
    // never blocks; the child and the slot outlive it.
    const auto finish = [&](Result<void> result) {
        waiter.join();
        (void)log->close();
        return result;
    };

    const std::string sentence = statusSentenceFor(args);
    const auto tick = timing().childTick;
    auto nextTick = std::chrono::steady_clock::now() + tick;
    int percent = startPercent;
    const std::string childName = childLabel(program, args);
    while (true) {
        if (auto result = slot.takeUntil(nextTick)) return finish(std::move(*result));
        nextTick += tick;
        if (!checkCancelled("attente de", childName)) {
            // Forced end of the child (and, through its job or process group, of what it started),
            // then its exit collected: nothing of a cancelled run keeps running or holds the log.
            child->kill();
            (void)slot.take();
            return finish(fail(std::string(kCancelled)));
        }
        if (percent < boundPercent) ++percent;
        setState(percent, sentence);
    }
}

bool commandWorks(const std::string& program, const std::vector<std::string>& args) {
    if (!fileExists(program)) return false;
    return platform::runQuiet(program, args).has_value();
}

void logCommandVersion(const std::string& logPath, const std::string& program, const std::vector<std::string>& args) {
    const auto run = platform::runCaptured(program, args);
    std::string_view kept = text::trim(run.output);
    if (kept.size() > 2000) kept = kept.substr(0, 2000);
    std::string line = path::baseName(program);
    line += " : ";
    line += kept;
    line += " (erreur=";
    line += run.status ? std::string("<nil>") : run.status.error().message();
    line += ")";
    logInstall(logPath, line);
}

}  // namespace quovina::fsutil
