#include "deploy/model.hpp"

#include <algorithm>
#include <span>

#include "common/text.hpp"
#include "deploy/pyquote.hpp"
#include "fsutil/childrun.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::deploy {
namespace {

constexpr std::string_view kModelName = "ct2fast-opus-mt-en-fr";
constexpr std::string_view kSpeechModelName = "faster-whisper-base";

bool filesComplete(const std::string& folder, std::span<const std::string_view> names) {
    for (const auto name : names) {
        auto info = platform::fileInfo(path::join(folder, name));
        if (!info || info->isDirectory || info->size == 0) return false;
    }
    return true;
}

// Depth first, the folder's entries in lexical order; a folder is entered when it is reached.
Result<void> copyFolder(const std::string& source, const std::string& destination) {
    if (auto cancelled = checkCancelled("copie du modèle, dossier", path::baseName(destination)); !cancelled)
        return cancelled;
    if (auto made = platform::createDirectories(destination); !made) return made;
    auto entries = platform::listDirectory(source);
    if (!entries) return std::unexpected(entries.error());
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
        const std::string from = path::join(source, entry.name);
        const std::string to = path::join(destination, entry.name);
        // The entry's own metadata, following links as the walk does.
        auto info = platform::fileInfo(from);
        if (!info) return std::unexpected(info.error());
        if (info->isDirectory) {
            if (auto copied = copyFolder(from, to); !copied) return copied;
            continue;
        }
        if (auto cancelled = checkCancelled("copie du modèle", entry.name); !cancelled) return cancelled;
        if (auto copied = fsutil::copyFileAtomic(from, to); !copied) return copied;
    }
    return {};
}

Result<void> downloadModel(const StageContext& stage, milestone::Span span) {
    const std::string installer = path::join(stage.programDir, "app", "model_installer.py");
    if (auto ran = fsutil::runLoggedProgress(stage.installRoot, stage.installLog, span.begin, span.end, stage.pythonExe,
                                             {installer, "--install-models"});
        !ran)
        return fail(wrap("installation du modèle anglais-français", ran.error()).message() + " ; consultez " +
                    stage.installLog);
    return {};
}

Result<void> loadModel(const StageContext& stage, const std::string& modelDir, milestone::Span span) {
    return fsutil::runLoggedProgress(stage.installRoot, stage.installLog, span.begin, span.end, stage.pythonExe,
                                     {"-c", modelLoadCheckSnippet(modelDir)});
}

// A failed exit of the check itself (not a cancellation, not a program that did not start).
bool loadCheckRan(const Error& error) { return text::startsWith(error.message(), "exit status"); }

}  // namespace

bool translationModelComplete(const std::string& folder) { return filesComplete(folder, kModelFiles); }

bool speechModelComplete(const std::string& folder) { return filesComplete(folder, kSpeechModelFiles); }

std::vector<std::string> legacyModelFolders(const std::string& installRoot) {
    const std::string local = platform::getEnv("LOCALAPPDATA").value_or("");
    return {
        path::join(local, "OmbrelV2", "models", kModelName),
        path::join(local, "Ombrel", "models", kModelName),
        path::join(installRoot, "engine", "models", kModelName),
    };
}

Result<void> copyTree(const std::string& source, const std::string& destination) {
    return copyFolder(source, destination);
}

std::string modelLoadCheckSnippet(const std::string& modelDir) {
    // The suffixes are raw literals holding the system's separator.
    const std::string sep(1, path::kSeparator);
    return "import ctranslate2, sentencepiece as sp; p=" + pythonStringLiteral(modelDir) +
           "; ctranslate2.Translator(p, device='cpu', compute_type='int8'); sp.SentencePieceProcessor(model_file=p+r'" +
           sep + "source.spm'); sp.SentencePieceProcessor(model_file=p+r'" + sep + "target.spm'); print('MODELE_OK')";
}

std::string translationModelFolder(const std::string& programDir) {
    return path::join(programDir, "models", kModelName);
}

std::string speechModelFolder(const std::string& programDir) {
    return path::join(programDir, "models", kSpeechModelName);
}

std::string speechModelLoadCheckSnippet(const std::string& modelDir) {
    return "from faster_whisper import WhisperModel; WhisperModel(" + pythonStringLiteral(modelDir) +
           ", device='cpu', compute_type='int8'); print('MODELE_VOCAL_OK')";
}

Result<void> provisionSpeechModel(const StageContext& stage) {
    setState(milestone::kSpeechModel, "Vérification du modèle de reconnaissance vocale...");
    const std::string modelDir = speechModelFolder(stage.programDir);

    if (!speechModelComplete(modelDir)) {
        setState(milestone::kSpeechModelDownload.begin, "Téléchargement du modèle de reconnaissance vocale...");
        // The script keeps the files that are already there and replaces a file only by one
        // whose digest it has checked: a cancelled or failed download leaves the folder
        // incomplete, never complete with a damaged file.
        const std::string installer = path::join(stage.programDir, "app", "model_installer.py");
        if (auto ran = fsutil::runLoggedProgress(
                stage.installRoot, stage.installLog, milestone::kSpeechModelDownload.begin,
                milestone::kSpeechModelDownload.end, stage.pythonExe, {installer, "--install-speech"});
            !ran)
            return fail(wrap("installation du modèle de reconnaissance vocale", ran.error()).message() +
                        " ; consultez " + stage.installLog);
    }
    if (!speechModelComplete(modelDir))
        return fail("le modèle de reconnaissance vocale reste incomplet après installation");

    const auto loaded = fsutil::runLoggedProgress(stage.installRoot, stage.installLog,
                                                  milestone::kSpeechModelLoad.begin, milestone::kSpeechModelLoad.end,
                                                  stage.pythonExe, {"-c", speechModelLoadCheckSnippet(modelDir)});
    if (!loaded) {
        // As for the translation model: a refused model is removed so that the next run fetches
        // it again, unless the check was cancelled or the runtime did not start.
        if (loadCheckRan(loaded.error())) {
            for (const auto name : kSpeechModelFiles) (void)platform::removeOne(path::join(modelDir, name));
        }
        return std::unexpected(
            wrap("le modèle de reconnaissance vocale est présent mais ne peut pas être chargé", loaded.error()));
    }
    logInstall(stage.installLog, "Modèle de reconnaissance vocale chargé et validé : " + modelDir);
    return {};
}

Result<void> provisionTranslationModel(StageContext& stage) {
    setState(milestone::kModel, "Vérification du modèle de traduction...");
    const std::string modelDir = translationModelFolder(stage.programDir);

    std::string recovered;  // the older installation's folder the model was copied from
    if (!translationModelComplete(modelDir)) {
        for (const auto& legacy : legacyModelFolders(stage.installRoot)) {
            if (!translationModelComplete(legacy)) continue;
            logInstall(stage.installLog, "Modèle existant récupéré : " + legacy);
            if (auto copied = copyTree(legacy, modelDir); !copied)
                return std::unexpected(wrap("copie du modèle de traduction", copied.error()));
            recovered = legacy;
            break;
        }
    }

    if (!translationModelComplete(modelDir)) {
        setState(milestone::kModelDownload.begin, "Téléchargement du modèle anglais-français...");
        if (auto got = downloadModel(stage, milestone::kModelDownload); !got) return got;
    }

    if (!translationModelComplete(modelDir))
        return fail("le modèle anglais-français reste incomplet après installation");

    auto loaded = loadModel(stage, modelDir, milestone::kModelLoad);
    if (!loaded && !recovered.empty() && loadCheckRan(loaded.error())) {
        // The older installation's copy would be taken again by every later run and refused the
        // same way: a model is fetched in its place now. The older folder itself is left alone.
        logInstall(stage.installLog,
                   "Modèle récupéré refusé au chargement, téléchargement d'un modèle neuf : " + recovered);
        for (const auto name : kModelFiles) (void)platform::removeOne(path::join(modelDir, name));
        setState(milestone::kModelRedownload.begin, "Téléchargement du modèle anglais-français...");
        if (auto got = downloadModel(stage, milestone::kModelRedownload); !got) return got;
        if (!translationModelComplete(modelDir))
            return fail("le modèle anglais-français reste incomplet après installation");
        loaded = loadModel(stage, modelDir, milestone::kModelReload);
    }
    if (!loaded) {
        // A model that the runtime refuses would otherwise pass the completeness test at every
        // later run and fail here forever; without its five files the next run fetches it again.
        // Not after a cancellation or a runtime that did not start: the model was not judged.
        if (loadCheckRan(loaded.error())) {
            for (const auto name : kModelFiles) (void)platform::removeOne(path::join(modelDir, name));
        }
        return std::unexpected(wrap("le modèle est présent mais ne peut pas être chargé", loaded.error()));
    }
    logInstall(stage.installLog, "Modèle de traduction chargé et validé : " + modelDir);
    return provisionSpeechModel(stage);
}

}  // namespace quovina::deploy
