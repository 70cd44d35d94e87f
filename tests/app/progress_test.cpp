#include <gtest/gtest.h>

#include "log_tail.hpp"
#include "platform/fs.hpp"
#include "progress.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::app;

TEST(EngineProgress, FindsPercentagesCountersAndTheFinishedFile) {
    EXPECT_EQ(findPercent("Étape 6/6 : mixage final de la vidéo, 45 % du média traité."), 45);
    EXPECT_EQ(findPercent("[download]  12.5% of 30MiB"), 12);
    EXPECT_EQ(findPercent("téléchargement (qualité 720p maximum), 99,9 %."), 99);
    EXPECT_EQ(findPercent("150% puis 20 %"), 20);
    EXPECT_EQ(findPercent("volume_original=0.18"), std::nullopt);

    EXPECT_EQ(findCounter("Voix française 3/12 : 2.10 s"), std::make_pair(3, 12));
    EXPECT_EQ(findCounter("Traduction locale : passage 4 / 9 (anglais vers français)."), std::make_pair(4, 9));
    EXPECT_EQ(findCounter("Temps mixage/mux final V2.13.4 : 3.1 s."), std::nullopt);
    EXPECT_EQ(findCounter("0/0"), std::nullopt);

    EXPECT_EQ(findFinalFile("[10:00:01] Fichier final V2.13.4 : C:\\Users\\Léa\\Vidéos\\Clip - interprété.mp4\r"),
              "C:\\Users\\Léa\\Vidéos\\Clip - interprété.mp4");
    EXPECT_EQ(findFinalFile("Fichier final créé : /tmp/out/Clip - interprété.mkv"), "/tmp/out/Clip - interprété.mkv");
    EXPECT_EQ(findFinalFile("FICHIER FINAL V2.13.4 : \\\\nas\\v\\a.mp4"), "\\\\nas\\v\\a.mp4");
    // Sentences about the final file that name no file.
    EXPECT_EQ(findFinalFile("Étape 6/6 : création du fichier final."), std::nullopt);
    EXPECT_EQ(findFinalFile("Impossible de lire la taille du fichier final : [Errno 2] No such file"), std::nullopt);
    EXPECT_EQ(findFinalFile("Le fichier final n'a pas été créé."), std::nullopt);
}

TEST(EngineProgress, FollowsAPreciseRouteAndNeverGoesBack) {
    const char* lines[] = {
        "Quovina V2.13.4 - journal du moteur",
        "Python: C:\\Quovina\\engine\\runtime\\python.exe",
        "Arguments: ['C:\\\\Vidéos\\\\Traduction 3/4.mp4', '--original-volume', '0.180']",
        "",
        "[10:00:00] Options V2.13.4 : sortie=video, qualité_video=auto, volume_original=0.18, voix=automatique.",
        "[10:00:00] Fichier local sélectionné : C:\\Vidéos\\Traduction 3/4.mp4",
        "[10:00:00] Titre de sortie : Traduction et voix française",
        "[10:00:01] Média prêt pour analyse : C:\\Vidéos\\x.mp4 — durée 42.0 s",
        "[10:00:01] Chargement de Faster-Whisper (modèle base, CPU int8) — mode précision V2.13.4 avec voie rapide "
        "sous-titres YouTube.",
        "[10:00:03] Modèle chargé en 1.9 s.",
        "[10:00:03] Début de la transcription multilingue.",
        "[10:00:09] Transcription terminée en 6.0 s — 9 segment(s), langue globale Whisper=fr.",
        "[10:00:10] Vérification audio terminée : 1 bloc(s) reclassé(s) du français vers une langue étrangère.",
        "[10:00:10] Classification finale V2.13.4 : 6 groupe(s) — 2 anglais, 0 espagnol à traduire, 4 français.",
        "[10:00:12] Traduction terminée : 2 zone(s) — 0 depuis la piste YouTube, 2 par traduction locale de secours.",
        "[10:00:12] Début de la génération de la vidéo finale.",
        "[10:00:13] Optimisation V2.13.4 : synthèse vocale parallèle avec 2 processus.",
        "[10:00:14] Voix française 1/2 : 1.20 s, 52000 octets, début 3.00 s, fin 4.50 s.",
        "[10:00:14] Voix française 2/2 : 1.10 s, 50000 octets, début 9.00 s, fin 10.50 s.",
        "[10:00:16] Piste française validée : durée 42.0 s, niveau maximal -3.1 dB.",
        "[10:00:16] Enveloppe d'atténuation V2.13.4 créée : 2 fenêtre(s) fusionnée(s), 42.0 s, 16844 octets.",
        "[10:00:20] Temps total rendu V2.13.4 : 7.9 s.",
        "[10:00:20] Fichier final V2.13.4 : C:\\Quovina\\videos_preparees\\Clip - interprété.mp4",
        "[10:00:20] Fichier final créé : C:\\Quovina\\videos_preparees\\Clip - interprété.mp4",
        "Fin du worker avec SystemExit(0).",
    };
    ProgressTracker tracker;
    int previous = 0;
    std::vector<std::string> stages;
    for (const char* line : lines) {
        tracker.feed(line);
        EXPECT_GE(tracker.view().percent, previous) << line;
        previous = tracker.view().percent;
        if (stages.empty() || stages.back() != tracker.view().stage) stages.push_back(tracker.view().stage);
    }
    // The title and the path (which contain "Traduction" and "3/4") move nothing.
    EXPECT_EQ(stages, (std::vector<std::string>{"Préparation du traitement", "Fichier local", "Analyse du média",
                                                "Chargement de la reconnaissance vocale", "Transcription",
                                                "Vérification audio", "Traduction", "Voix française",
                                                "Assemblage de la piste française", "Mixage final", "Fichier final"}));
    EXPECT_EQ(tracker.view().percent, 100);
    EXPECT_EQ(tracker.view().finalFile, "C:\\Quovina\\videos_preparees\\Clip - interprété.mp4");
    EXPECT_TRUE(tracker.view().failure.empty());

    ProgressTracker voices;
    voices.feed("[10:00:14] Voix française 2/4 : 1.20 s, 52000 octets");
    EXPECT_EQ(voices.view().stage, "Voix française");
    EXPECT_EQ(voices.view().percent, 90);
    EXPECT_EQ(voices.view().counter, std::make_pair(2, 4));
    EXPECT_EQ(voices.view().lastMessage, "Voix française 2/4 : 1.20 s, 52000 octets");
}

TEST(EngineProgress, StagesAreRecognisedWithOrWithoutAccents) {
    for (const char* line :
         {"Debut du telechargement YouTube.", "Début du téléchargement YouTube.", "DÉBUT DU TÉLÉCHARGEMENT YOUTUBE."}) {
        ProgressTracker tracker;
        tracker.feed(line);
        EXPECT_EQ(tracker.view().stage, "Téléchargement") << line;
    }
    EXPECT_EQ(foldForMatch("Étape 5/6 : génération accélérée de la voix française — l’œuvre"),
              "etape 5/6 : generation acceleree de la voix francaise - l'oeuvre");
}

TEST(EngineProgress, KeepsTheCauseOfAFailure) {
    const struct {
        std::vector<const char*> lines;
        const char* failure;
    } cases[] = {
        {{"[10:00:00] ERREUR FATALE DU MOTEUR :", "Traceback (most recent call last):",
          "  File \"C:\\Quovina\\program\\app\\worker.py\", line 10, in process",
          "    raise RuntimeError(\"Outil manquant : deno.exe.\")",
          "RuntimeError: Outil manquant : deno.exe. Relancez l'installateur complet Quovina V2.13.4.",
          "Fin du worker avec SystemExit(1)."},
         "Outil manquant : deno.exe. Relancez l'installateur complet Quovina V2.13.4."},
        {{"Le moteur worker.py est introuvable : C:\\Q\\program\\app\\worker.py"},
         "Le moteur worker.py est introuvable : C:\\Q\\program\\app\\worker.py"},
        {{"usage: worker.py [-h] source", "worker.py: error: argument --output-type: invalid choice: 'gif'",
          "Fin du worker avec SystemExit(2)."},
         "worker.py: error: argument --output-type: invalid choice: 'gif'"},
    };
    for (const auto& c : cases) {
        ProgressTracker tracker;
        for (const char* line : c.lines) tracker.feed(line);
        EXPECT_EQ(tracker.view().failure, c.failure);
    }
}

TEST(LogTail, GivesCompleteNewLinesAndStartsOverOnARewrite) {
    testutil::TempDir dir;
    LogTail tail(dir.join("worker.log"));
    EXPECT_TRUE(tail.poll().empty());  // not there yet
    const std::string log = dir.write("worker.log", "un\r\ndeux\r\ntro");
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{"un", "deux"}));
    {
        auto file = platform::openFile(log, platform::OpenMode::Append);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("is\r\nquatre"));
    }
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{"trois"}));
    EXPECT_EQ(tail.finish(), (std::vector<std::string>{"quatre"}));
    dir.write("worker.log", "neuf\n");
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{"neuf"}));
}

namespace {

// Output recorded from the real engine (worker_bootstrap.py running worker.py), paths replaced
// by placeholders.
std::vector<std::string> recordedLines(const char* name) {
    const auto content = platform::readFile(std::string(QUOVINA_APP_FIXTURES) + "/" + name);
    EXPECT_TRUE(content) << name;
    std::vector<std::string> lines;
    std::string text = content.value_or("");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{ROOT}", "C:\\Users\\Léa\\AppData\\Local\\Quovina"}, {"{OUT}", "D:\\Vidéos prêtes"}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

TEST(EngineProgress, RecordedEngineOutput) {
    ProgressTracker success;
    int previous = 0;
    for (const auto& line : recordedLines("worker-precise-success.log")) {
        success.feed(line);
        EXPECT_GE(success.view().percent, previous) << line;
        previous = success.view().percent;
    }
    EXPECT_EQ(success.view().stage, "Fichier final");
    EXPECT_EQ(success.view().finalFile, "D:\\Vidéos prêtes/mixed_speech - interprété.mp4");
    EXPECT_TRUE(success.view().failure.empty()) << success.view().failure;

    // No foreign passage: no "Fichier final V2.13.4" line, the result is named by the other one.
    ProgressTracker noPassage;
    for (const auto& line : recordedLines("worker-no-passage-audio.log")) noPassage.feed(line);
    EXPECT_EQ(noPassage.view().finalFile, "D:\\Vidéos prêtes/tone_12 - interprété.m4a");
    EXPECT_EQ(noPassage.view().percent, 100);

    ProgressTracker missingTool;
    for (const auto& line : recordedLines("worker-missing-tool.log")) missingTool.feed(line);
    EXPECT_EQ(missingTool.view().failure,
              "Outil manquant : deno.exe. Relancez l'installateur complet Quovina V2.13.4.");
    EXPECT_TRUE(missingTool.view().finalFile.empty());

    ProgressTracker refused;
    for (const auto& line : recordedLines("stderr-refused-arguments.txt")) refused.feed(line);
    EXPECT_EQ(refused.view().failure,
              "worker.py: error: argument --output-type: invalid choice: 'gif' (choose from 'video', 'audio')");
}
