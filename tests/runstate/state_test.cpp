#include <gtest/gtest.h>

#include <thread>

#include "fsutil/path.hpp"
#include "platform/fs.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;

TEST(InstallState, TargetOnlyGrowsButTheSentenceAlwaysChanges) {
    resetStateForRun("x", "installation neuve");
    EXPECT_EQ(snapshotState().statusSentence, "Préparation de l’installation...");
    setState(50, "A");
    setState(42, "B");
    const auto now = snapshotState();
    EXPECT_EQ(now.targetPercent, 50);
    EXPECT_EQ(now.statusSentence, "B");

    // A new run starts again from 0.
    resetStateForRun("x", "réparation");
    EXPECT_EQ(snapshotState().targetPercent, 0);
    EXPECT_FALSE(installState.cancelRequested);
    installState.running.store(false);
}

TEST(InstallState, CancellationTest) {
    resetStateForRun("x", "installation neuve");
    EXPECT_TRUE(checkCancelled());
    installState.cancelRequested.store(true);
    auto cancelled = checkCancelled();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "installation annulée");
    installState.cancelRequested.store(false);
    installState.running.store(false);
}

TEST(InstallState, ConcurrentSetStateKeepsTheMaximum) {
    resetStateForRun("x", "installation neuve");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int p = 0; p <= 100; ++p) setState((p * 7 + t) % 101, "s");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(snapshotState().targetPercent, 100);
    installState.running.store(false);
}

TEST(InstallLog, HeaderLinesAndMissingFolder) {
    testutil::TempDir dir;
    const auto log = dir.join("installation-v2.13.4.log");
    ASSERT_TRUE(platform::writeFile(log, "ancien contenu"));
    writeInstallLogHeader(log, "réparation");
    logInstall(log, "Dossier cible : X");
    appendDependencyLog(log, "Version Python indéterminée : Y");
    const auto content = *platform::readFile(log);
    EXPECT_EQ(content.rfind("\xEF\xBB\xBFQuovina V2.13.4 - installateur universel\r\n", 0), 0u);
    EXPECT_EQ(content.find("ancien contenu"), std::string::npos);
    EXPECT_NE(content.find("\r\nMode détecté : réparation\r\n\r\n["), std::string::npos);
    EXPECT_NE(content.find("] Dossier cible : X\r\n\r\n["), std::string::npos);
    EXPECT_TRUE(content.ends_with("] Version Python indéterminée : Y\r\n"));
    // "[YYYY-MM-DD HH:MM:SS] "
    const auto open = content.find("\r\n\r\n[") + 4;
    EXPECT_EQ(content.substr(open + 20, 2), "] ");

    const auto nowhere = dir.join(path::join("absent", "x.log"));
    logInstall(nowhere, "perdu");
    EXPECT_FALSE(platform::fileInfo(nowhere));
}
