#include <gtest/gtest.h>

#include "job_queue.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::app;

namespace {

JobOptions job(const std::string& source, const std::string& outputType = "video") {
    JobOptions options;
    options.source = source;
    options.outputType = outputType;
    return options;
}

std::vector<std::string> states(const JobQueue& queue) {
    std::vector<std::string> shown;
    for (const auto& item : queue.items()) shown.push_back(stateText(item));
    return shown;
}

}  // namespace

TEST(JobQueue, RunsEachJobInTurnAndAFailureDoesNotStopTheNext) {
    JobQueue queue;
    queue.add(job("https://youtu.be/a"));
    queue.add(job("https://youtu.be/b", "audio"));
    queue.add(job("https://youtu.be/c"));
    EXPECT_EQ(queue.startNext(), std::nullopt);  // not started by the user yet
    queue.start();
    ASSERT_EQ(queue.startNext(), 0u);
    EXPECT_EQ(queue.startNext(), std::nullopt);  // one job at a time
    queue.setRunningPercent(42);
    EXPECT_EQ(states(queue), (std::vector<std::string>{"En cours (42 %)", "En attente", "En attente"}));
    EXPECT_FALSE(queue.remove(0));  // not while it runs
    queue.finishDone("C:\\sortie\\a - interprété.mp4");
    ASSERT_EQ(queue.startNext(), 1u);
    EXPECT_EQ(queue.items()[1].options.outputType, "audio");  // its own options
    queue.finishFailed("Outil manquant : deno.exe.");
    ASSERT_EQ(queue.startNext(), 2u);
    queue.finishDone("C:\\sortie\\c - interprété.mp4");
    EXPECT_EQ(queue.startNext(), std::nullopt);
    EXPECT_FALSE(queue.active());  // emptied: a later addition waits for Démarrer
    EXPECT_EQ(states(queue), (std::vector<std::string>{"Terminé", "Échoué", "Terminé"}));
    EXPECT_EQ(queue.items()[0].detail, "C:\\sortie\\a - interprété.mp4");
    EXPECT_EQ(queue.items()[1].detail, "Outil manquant : deno.exe.");
    EXPECT_TRUE(queue.unfinished().empty());
}

TEST(JobQueue, StopLeavesTheRestWaitingUntilStartedAgain) {
    JobQueue queue;
    for (const char* source : {"https://youtu.be/a", "https://youtu.be/b", "https://youtu.be/c"})
        queue.add(job(source));
    queue.start();
    queue.startNext();
    queue.finishDone("a.mp4");
    ASSERT_EQ(queue.startNext(), 1u);
    // What a session closed now must find again: the interrupted job and the waiting one.
    const auto kept = queue.unfinished();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].source, "https://youtu.be/b");
    EXPECT_EQ(kept[1].source, "https://youtu.be/c");
    queue.finishStopped();
    EXPECT_EQ(queue.startNext(), std::nullopt);
    EXPECT_EQ(states(queue), (std::vector<std::string>{"Terminé", "Arrêté", "En attente"}));
    queue.start();
    EXPECT_EQ(queue.startNext(), 2u);
    // An engine that cannot start stops the queue: the next would not start either.
    queue.add(job("https://youtu.be/d"));
    queue.finishUnstarted("Le moteur n'a pas pu être démarré.");
    EXPECT_EQ(queue.startNext(), std::nullopt);
    EXPECT_TRUE(queue.hasWaiting());
    // Removing: anything not running, by its place in the list.
    EXPECT_TRUE(queue.remove(3));
    EXPECT_FALSE(queue.remove(3));
    EXPECT_TRUE(queue.remove(0));
    EXPECT_EQ(states(queue), (std::vector<std::string>{"Arrêté", "Échoué"}));
}

TEST(JobQueue, KeptInSettingsBesideTheOptions) {
    testutil::TempDir dir;
    const std::string file = dir.join("settings.json");
    JobOptions shown;
    shown.mode = "precise";
    JobOptions second = job("C:\\Vidéos\\b.mp4", "audio");
    second.voiceName = "Microsoft Hortense Desktop";
    second.originalVolume = 0.3;
    ASSERT_TRUE(saveSettings(file, shown, {job("https://youtu.be/a"), second}));
    EXPECT_EQ(loadSettings(file).mode, "precise");
    const auto queue = loadSavedQueue(file);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].source, "https://youtu.be/a");
    EXPECT_EQ(queue[1].source, "C:\\Vidéos\\b.mp4");
    EXPECT_EQ(queue[1].outputType, "audio");
    EXPECT_EQ(queue[1].voiceName, "Microsoft Hortense Desktop");
    EXPECT_DOUBLE_EQ(queue[1].originalVolume, 0.3);
    EXPECT_EQ(queue[1].mode, "rapide");  // each job's own options, not the window's

    // A settings file of an older version, and wrong entries and members.
    dir.write("settings.json", R"({"outputType":"audio"})");
    EXPECT_TRUE(loadSavedQueue(file).empty());
    EXPECT_EQ(loadSettings(file).outputType, "audio");
    dir.write(
        "settings.json",
        R"({"queue":[1,{"outputType":"audio"},{"source":"  "},{"source":"x.mp4","outputType":"gif","voiceRate":4}]})");
    const auto mixed = loadSavedQueue(file);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].source, "x.mp4");
    EXPECT_EQ(mixed[0].outputType, "video");
    EXPECT_EQ(mixed[0].voiceRate, 4);
    dir.write("settings.json", R"({"queue":{"source":"x.mp4"}})");
    EXPECT_TRUE(loadSavedQueue(file).empty());
}
