#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.hpp"
#include "deploy/fakes.hpp"
#include "deploy/model.hpp"
#include "runstate/state.hpp"

using namespace quovina;

namespace {

// A model folder with the five files (and extras), relative to `dir`.
void writeModel(const testutil::TempDir& dir, const std::string& folder, std::string_view tag) {
    for (const auto name : deploy::kModelFiles)
        dir.write(folder + "/" + std::string(name), std::string(tag) + std::string(name));
}

void writeSpeechModel(const testutil::TempDir& dir, const std::string& folder) {
    for (const auto name : deploy::kSpeechModelFiles) dir.write(folder + "/" + std::string(name), "vocal");
}

}  // namespace

TEST(TranslationModelComplete, FiveNonEmptyFiles) {
    testutil::TempDir dir;
    EXPECT_FALSE(deploy::translationModelComplete(dir.join("absent")));
    writeModel(dir, "m", "x");
    EXPECT_TRUE(deploy::translationModelComplete(dir.join("m")));
    dir.write("m/model.bin", "");
    EXPECT_FALSE(deploy::translationModelComplete(dir.join("m")));
    ASSERT_TRUE(platform::removeOne(dir.join("m/model.bin")));
    ASSERT_TRUE(platform::createDirectories(dir.join("m/model.bin")));
    EXPECT_FALSE(deploy::translationModelComplete(dir.join("m")));
}

class ModelStage : public deploytest::DeployTest {
protected:
    void SetUp() override {
        DeployTest::SetUp();
        root_ = dir_.join("Quovina");
        local_.emplace("LOCALAPPDATA", dir_.join("local"));
        ASSERT_TRUE(platform::createDirectories(root_));
        // The translation model's tests find the speech model in place (only loaded).
        writeSpeechModel(dir_, "Quovina/program/models/faster-whisper-base");
    }
    std::string modelDir() const { return path::join(root_, "program", "models", "ct2fast-opus-mt-en-fr"); }
    std::string speechDir() const { return path::join(root_, "program", "models", "faster-whisper-base"); }
    std::string log() const { return path::join(root_, "installation-v2.13.4.log"); }
    StageContext& stage(const std::string& python) {
        context_ = {root_, log(), path::join(root_, "program"), python};
        return context_;
    }

    testutil::TempDir dir_;
    std::string root_;
    std::optional<testutil::EnvOverride> local_;
    StageContext context_;
};

TEST_F(ModelStage, LegacyFoldersInOrder) {
    const auto folders = deploy::legacyModelFolders(root_);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], path::join(dir_.join("local"), "OmbrelV2", "models", "ct2fast-opus-mt-en-fr"));
    EXPECT_EQ(folders[1], path::join(dir_.join("local"), "Ombrel", "models", "ct2fast-opus-mt-en-fr"));
    EXPECT_EQ(folders[2], path::join(root_, "engine", "models", "ct2fast-opus-mt-en-fr"));
}

TEST_F(ModelStage, CopyTreeReplacesThroughTemporaryNamesAndStopsOnCancel) {
    writeModel(dir_, "src", "neuf-");
    dir_.write("src/extra/notes.txt", "en plus");
    dir_.write("dst/model.bin", "ancien contenu bien plus long que le nouveau");
    ASSERT_TRUE(deploy::copyTree(dir_.join("src"), dir_.join("dst")));
    EXPECT_EQ(*platform::readFile(dir_.join("dst/model.bin")), "neuf-model.bin");
    EXPECT_EQ(*platform::readFile(dir_.join("dst/extra/notes.txt")), "en plus");
    const auto entries = platform::listDirectory(dir_.join("dst"));
    ASSERT_TRUE(entries);
    for (const auto& entry : *entries)
        EXPECT_FALSE(text::endsWith(entry.name, ".new") || text::endsWith(entry.name, ".previous")) << entry.name;

    installState.cancelRequested.store(true);
    const auto cancelled = deploy::copyTree(dir_.join("src"), dir_.join("autre"));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "installation annulée");
    EXPECT_FALSE(platform::fileInfo(dir_.join("autre/model.bin")));
}

TEST_F(ModelStage, CancelDuringTheLegacyCopyEndsTheStage) {
    writeModel(dir_, "local/OmbrelV2/models/ct2fast-opus-mt-en-fr", "legacy");
    installState.cancelRequested.store(true);
    const auto outcome = deploy::provisionTranslationModel(stage(dir_.join("jamais-lance.exe")));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "copie du modèle de traduction : installation annulée");
}

#ifndef _WIN32
// The fake runtime: records its arguments, answers the model installer by writing the five files
// (unless told not to), and fails the load check when asked to.
std::string fakeRuntime(const testutil::TempDir& dir, const std::string& modelDir, bool installerWrites,
                        bool loadFails) {
    std::string body = "echo \"$@\" >> '" + dir.join("calls.txt") + "'\n";
    body += "case \"$1\" in *model_installer.py)\n";
    if (installerWrites) {
        body += "  mkdir -p '" + modelDir + "'\n";
        for (const auto name : deploy::kModelFiles)
            body += "  printf telecharge > '" + path::join(modelDir, name) + "'\n";
    }
    body += "  exit 0;;\nesac\n";
    body += loadFails ? "echo 'RuntimeError: Unable to open file model.bin'\nexit 1\n" : "echo MODELE_OK\nexit 0\n";
    return deploytest::shellProgram(dir, "python.exe", body);
}

TEST_F(ModelStage, InstalledModelIsOnlyLoaded) {
    writeModel(dir_, "Quovina/program/models/ct2fast-opus-mt-en-fr", "x");
    writeModel(dir_, "local/OmbrelV2/models/ct2fast-opus-mt-en-fr", "legacy");
    ASSERT_TRUE(deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), false, false))));
    const auto calls = *platform::readFile(dir_.join("calls.txt"));
    EXPECT_FALSE(text::contains(calls, "model_installer.py"));
    EXPECT_TRUE(text::contains(calls, "MODELE_OK"));
    const auto text = *platform::readFile(log());
    EXPECT_FALSE(text::contains(text, "Modèle existant récupéré"));
    EXPECT_TRUE(text::contains(text, "Modèle de traduction chargé et validé : " + modelDir()));
}

TEST_F(ModelStage, FirstCompleteLegacyFolderIsCopiedAndNoDownloadFollows) {
    dir_.write("local/OmbrelV2/models/ct2fast-opus-mt-en-fr/model.bin", "incomplet");
    writeModel(dir_, "local/Ombrel/models/ct2fast-opus-mt-en-fr", "ombrel-");
    writeModel(dir_, "Quovina/engine/models/ct2fast-opus-mt-en-fr", "engine-");
    ASSERT_TRUE(deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), false, false))));
    EXPECT_EQ(*platform::readFile(path::join(modelDir(), "model.bin")), "ombrel-model.bin");
    const auto text = *platform::readFile(log());
    EXPECT_TRUE(
        text::contains(text, "Modèle existant récupéré : " + dir_.join("local/Ombrel/models/ct2fast-opus-mt-en-fr")));
    EXPECT_FALSE(text::contains(*platform::readFile(dir_.join("calls.txt")), "model_installer.py"));
}

TEST_F(ModelStage, DownloadRunsTheModelInstallerThenLoads) {
    ASSERT_TRUE(deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), true, false))));
    const auto calls = *platform::readFile(dir_.join("calls.txt"));
    EXPECT_TRUE(
        text::startsWith(calls, path::join(root_, "program", "app", "model_installer.py") + " --install-models\n"))
        << calls;
    EXPECT_TRUE(text::contains(calls, "MODELE_OK"));
}

TEST_F(ModelStage, InstallerErrorsAndIncompleteResult) {
    const auto failing = deploytest::shellProgram(dir_, "failing.exe", "exit 3\n");
    auto outcome = deploy::provisionTranslationModel(stage(failing));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "installation du modèle anglais-français : exit status 3 ; consultez " + log());

    outcome = deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), false, false)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "le modèle anglais-français reste incomplet après installation");
}

TEST_F(ModelStage, AModelThatDoesNotLoadIsRemovedSoTheNextRunFetchesItAgain) {
    writeModel(dir_, "Quovina/program/models/ct2fast-opus-mt-en-fr", "abime-");
    dir_.write("Quovina/program/models/ct2fast-opus-mt-en-fr/README.md", "autre fichier");
    const auto outcome = deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), false, true)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "le modèle est présent mais ne peut pas être chargé : exit status 1");
    for (const auto name : deploy::kModelFiles) EXPECT_FALSE(platform::fileInfo(path::join(modelDir(), name))) << name;
    EXPECT_TRUE(platform::fileInfo(path::join(modelDir(), "README.md")));

    // The next run downloads and loads it.
    ASSERT_TRUE(deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), true, false))));
}

TEST_F(ModelStage, ARecoveredModelThatDoesNotLoadIsReplacedByADownload) {
    // The older installation's copy would come back at every run: it is refused once, then
    // replaced in the same run; the older folder is not touched.
    writeModel(dir_, "local/OmbrelV2/models/ct2fast-opus-mt-en-fr", "legacy-");
    std::string body = "echo \"$@\" >> '" + dir_.join("calls.txt") + "'\n";
    body += "case \"$1\" in *model_installer.py)\n";
    for (const auto name : deploy::kModelFiles)
        body += "  printf telecharge > '" + path::join(modelDir(), name) + "'\n";
    body += "  exit 0;;\nesac\n";
    body += "grep -q legacy '" + path::join(modelDir(), "model.bin") + "' && { echo RuntimeError; exit 1; }\n";
    body += "echo MODELE_OK\n";
    ASSERT_TRUE(deploy::provisionTranslationModel(stage(deploytest::shellProgram(dir_, "python.exe", body))));
    EXPECT_EQ(*platform::readFile(path::join(modelDir(), "model.bin")), "telecharge");
    EXPECT_EQ(*platform::readFile(dir_.join("local/OmbrelV2/models/ct2fast-opus-mt-en-fr/model.bin")),
              "legacy-model.bin");
    const auto text = *platform::readFile(log());
    EXPECT_TRUE(text::contains(text, "Modèle récupéré refusé au chargement, téléchargement d'un modèle neuf : " +
                                         dir_.join("local/OmbrelV2/models/ct2fast-opus-mt-en-fr")));
    EXPECT_TRUE(text::contains(text, "Modèle de traduction chargé et validé : " + modelDir()));

    // Refused again after the download: the run fails and leaves no model behind.
    for (const auto name : deploy::kModelFiles) ASSERT_TRUE(platform::removeOne(path::join(modelDir(), name)));
    const auto outcome = deploy::provisionTranslationModel(stage(fakeRuntime(dir_, modelDir(), true, true)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "le modèle est présent mais ne peut pas être chargé : exit status 1");
    EXPECT_FALSE(deploy::translationModelComplete(modelDir()));
}

// The speech model after a translation model that is in place and loads. The fake runtime records
// its arguments; the model installer's --install-speech writes the four files (unless told not to)
// and exits with `installExit`; the speech model's load check fails when asked to.
std::string speechRuntime(const testutil::TempDir& dir, const std::string& speechDir, bool installerWrites,
                          int installExit, bool loadFails) {
    std::string body = "echo \"$@\" >> '" + dir.join("calls.txt") + "'\n";
    body += "case \"$2\" in --install-speech)\n";
    if (installerWrites) {
        body += "  mkdir -p '" + speechDir + "'\n";
        for (const auto name : deploy::kSpeechModelFiles)
            body += "  printf telecharge > '" + path::join(speechDir, name) + "'\n";
    }
    body += "  exit " + std::to_string(installExit) + ";;\n";
    if (loadFails) body += "*MODELE_VOCAL_OK*) echo 'RuntimeError: Unable to open file model.bin'; exit 1;;\n";
    body += "esac\necho MODELE_OK\n";
    return deploytest::shellProgram(dir, "python.exe", body);
}

TEST_F(ModelStage, SpeechModelAfterTheTranslationModel) {
    struct Case {
        const char* name;
        bool present, installerWrites;
        int installExit;
        bool loadFails;
        std::string error;  // "" for success
    };
    const std::string log = this->log();
    const std::vector<Case> cases = {
        {"présent", true, false, 0, false, ""},
        {"téléchargé", false, true, 0, false, ""},
        {"installateur en échec", false, false, 3, false,
         "installation du modèle de reconnaissance vocale : exit status 3 ; consultez " + log},
        {"incomplet après installation", false, false, 0, false,
         "le modèle de reconnaissance vocale reste incomplet après installation"},
        {"refusé au chargement", true, false, 0, true,
         "le modèle de reconnaissance vocale est présent mais ne peut pas être chargé : exit status 1"},
    };
    static std::vector<std::pair<int64_t, std::string>>* sink;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto name : deploy::kSpeechModelFiles) (void)platform::removeOne(path::join(speechDir(), name));
        (void)platform::removeOne(dir_.join("calls.txt"));
        (void)platform::removeOne(log);
        writeModel(dir_, "Quovina/program/models/ct2fast-opus-mt-en-fr", "x");
        if (c.present) writeSpeechModel(dir_, "Quovina/program/models/faster-whisper-base");
        dir_.write("Quovina/program/models/faster-whisper-base/notes.txt", "autre fichier");

        resetStateForRun("", "");
        std::vector<std::pair<int64_t, std::string>> seen;
        sink = &seen;
        setStateListener(+[](int64_t p, const std::string& s) { sink->emplace_back(p, s); });
        const auto outcome = deploy::provisionTranslationModel(
            stage(speechRuntime(dir_, speechDir(), c.installerWrites, c.installExit, c.loadFails)));
        setStateListener(nullptr);

        const auto calls = *platform::readFile(dir_.join("calls.txt"));
        const auto text = *platform::readFile(log);
        // After the translation model, inside the stage's band, and fetched only when incomplete.
        EXPECT_TRUE(text::contains(text, "Modèle de traduction chargé et validé : " + modelDir()));
        ASSERT_FALSE(seen.empty());
        for (const auto& [percent, sentence] : seen) {
            EXPECT_GE(percent, 63) << sentence;
            EXPECT_LE(percent, 85) << sentence;
        }
        EXPECT_TRUE(
            std::ranges::find(seen, std::pair<int64_t, std::string>{
                                        76, "Vérification du modèle de reconnaissance vocale..."}) != seen.end());
        const std::string install = path::join(root_, "program", "app", "model_installer.py") + " --install-speech";
        EXPECT_EQ(text::contains(calls, install), !c.present) << calls;
        EXPECT_TRUE(deploy::translationModelComplete(modelDir()));
        EXPECT_TRUE(platform::fileInfo(path::join(speechDir(), "notes.txt")));
        if (c.error.empty()) {
            ASSERT_TRUE(outcome) << outcome.error().message();
            EXPECT_TRUE(text::contains(calls, deploy::speechModelLoadCheckSnippet(speechDir()))) << calls;
            EXPECT_TRUE(text::contains(text, "Modèle de reconnaissance vocale chargé et validé : " + speechDir()));
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message(), c.error);
            EXPECT_FALSE(text::contains(text, "Modèle de reconnaissance vocale chargé et validé"));
        }
        // A model the runtime refuses is removed, so that the next run fetches it again.
        EXPECT_EQ(deploy::speechModelComplete(speechDir()), (c.present && !c.loadFails) || c.installerWrites);
    }
}

TEST_F(ModelStage, ACancelledLoadCheckKeepsTheModel) {
    writeModel(dir_, "Quovina/program/models/ct2fast-opus-mt-en-fr", "x");
    const auto slow = deploytest::shellProgram(dir_, "slow.exe", "sleep 5\n");
    installState.cancelRequested.store(true);
    const auto outcome = deploy::provisionTranslationModel(stage(slow));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "le modèle est présent mais ne peut pas être chargé : installation annulée");
    EXPECT_TRUE(deploy::translationModelComplete(modelDir()));
}
#endif

TEST(ModelLoadCheck, SnippetQuotesTheFolder) {
    const std::string sep(1, path::kSeparator);
    EXPECT_EQ(deploy::modelLoadCheckSnippet("C:\\Q'u\\m"),
              "import ctranslate2, sentencepiece as sp; p=\"C:\\\\Q'u\\\\m\"; ctranslate2.Translator(p, device='cpu', "
              "compute_type='int8'); sp.SentencePieceProcessor(model_file=p+r'" +
                  sep + "source.spm'); sp.SentencePieceProcessor(model_file=p+r'" + sep +
                  "target.spm'); print('MODELE_OK')");
}
