// The progress tick, the completion of a run, Cancel, Close, the window's close box, starting the
// installed application and the command line.
#include <gtest/gtest.h>

#include <functional>

#include "common/text.hpp"
#include "fsutil/path.hpp"
#include "testutil/tempdir.hpp"
#include "wizard_fixture.hpp"

using namespace quovina;
using namespace quovina::installer;
using namespace quovina::installer::testing;

namespace {

using Progress = WizardTest;
using Closing = WizardTest;

int eventsFor(const FakeWindowSystem& fake, uint32_t event, Handle window) {
    int n = 0;
    for (const auto& e : fake.events) n += e.event == event && e.window == window;
    return n;
}

constexpr const char* kCancelSentence = "Annulation demandée. L'étape en cours va être arrêtée dès que possible.";

}  // namespace

TEST_F(Progress, TheStatusSentenceIsCopiedAndAnnouncedOncePerChange) {
    ticks(1);  // before any run, on page 0: the hidden status box receives "Prêt."
    EXPECT_EQ(ctl(w.statusText).text, "Prêt.");
    EXPECT_EQ(eventsFor(fake, 0x800C, w.statusText), 1);
    ticks(3);
    EXPECT_EQ(eventsFor(fake, 0x800C, w.statusText), 1);
    EXPECT_EQ(fake.beeps, 0);

    toProgress();
    ticks(1);
    EXPECT_EQ(ctl(w.statusText).text, "Préparation de l’installation...");
    setState(2, "Préparation : installation neuve...");
    ticks(1);
    EXPECT_EQ(ctl(w.statusText).text, "Préparation : installation neuve...");
    EXPECT_EQ(eventsFor(fake, 0x800C, w.statusText), 3);
}

TEST_F(Progress, TheBarMovesOnePercentPerTickWithABeepEach) {
    toProgress();
    setState(8, "Python");
    ticks(8);
    EXPECT_EQ(ctl(w.progressBar).position, 8);
    setState(40, "Python");  // a jump of 32 is shown as 32 single steps
    ticks(1);
    EXPECT_EQ(ctl(w.progressBar).position, 9);
    ticks(31);
    EXPECT_EQ(ctl(w.progressBar).position, 40);
    ticks(5);
    EXPECT_EQ(ctl(w.progressBar).position, 40);
    EXPECT_EQ(fake.beeps, 40);
    EXPECT_EQ(eventsFor(fake, 0x800E, w.progressBar), 40);
    EXPECT_EQ(w.shownPercent, 40);
    EXPECT_EQ(w.currentStep, kProgress);
}

TEST_F(Progress, AFailedRunEndsWithTheBarWhereTheRunStopped) {
    toProgress();
    setState(42, "Outils");
    ticks(30);
    const std::string failure = "L'installation n'a pas pu être terminée.\r\n\r\nboum";
    finishRun(false, failure);
    EXPECT_EQ(ticksToResult(), 12);
    EXPECT_EQ(ctl(w.progressBar).position, 42);
    EXPECT_EQ(fake.beeps, 42);
    EXPECT_EQ(ctl(w.resultText).text, failure);
    EXPECT_EQ(fake.visibleIds(), (std::vector<int>{117, 112, 113}));
    EXPECT_EQ(fake.focus, w.resultText);
    // The result page is shown once; later ticks change nothing.
    ticks(20);
    EXPECT_EQ(ctl(w.progressBar).position, 42);
}

TEST_F(Progress, AFailureWithoutTextGetsTheDefaultText) {
    toProgress();
    finishRun(false, "");
    EXPECT_EQ(ticksToResult(), 1);
    EXPECT_EQ(ctl(w.resultText).text,
              "L'installation n'a pas pu être terminée. Aucun ancien dossier n'a été supprimé.");
    EXPECT_EQ(ctl(w.progressBar).position, 0);
    EXPECT_EQ(fake.beeps, 0);
}

TEST_F(Progress, ASuccessfulRunShowsTheFullBarBeforeItsResult) {
    toProgress("  C:\\Quovina  ");
    setState(30, "…");
    ticks(30);
    setState(100, "Quovina V2.13.4 est prêt.");
    finishRun(true);
    EXPECT_EQ(ticksToResult(), 70);  // the tick that shows 100 also shows the result
    EXPECT_EQ(ctl(w.progressBar).position, 100);
    EXPECT_EQ(fake.beeps, 100);
    EXPECT_EQ(ctl(w.resultText).text, successText("C:\\Quovina", "installation neuve"));
    EXPECT_TRUE(text::startsWith(ctl(w.resultText).text,
                                 "Quovina 2.13.4 a été installé.\r\n\r\nLe dossier utilisé est :\r\nC:\\Quovina"
                                 "\r\n\r\nMode exécuté : installation neuve.\r\n"));
    EXPECT_EQ(fake.visibleIds(), (std::vector<int>{117, 112, 118, 113}));
    EXPECT_EQ(ctl(w.launchCheck).check, 1);
}

TEST_F(Progress, ASuccessAnnouncedShortOfHundredStillFillsTheBarAndEnds) {
    toProgress();
    setState(5, "Sauvegarde des réglages et des fichiers actuels...");
    finishRun(true);
    EXPECT_EQ(ticksToResult(), 100);
    EXPECT_EQ(ctl(w.progressBar).position, 100);
    EXPECT_EQ(fake.beeps, 100);
    EXPECT_TRUE(text::startsWith(ctl(w.resultText).text, "Quovina 2.13.4 a été installé."));
}

TEST_F(Progress, CancelDuringARunOnlyAsksAndChangesTheSentence) {
    toProgress();
    setState(8, "Python");
    ticks(3);
    command(kIdCancel);
    EXPECT_TRUE(installState.cancelRequested.load());
    EXPECT_EQ(snapshotState().targetPercent, 8);
    EXPECT_NE(ctl(w.statusText).text, kCancelSentence);
    ticks(1);
    EXPECT_EQ(ctl(w.statusText).text, kCancelSentence);
    EXPECT_EQ(w.currentStep, kProgress);
    EXPECT_TRUE(fake.quits.empty());

    finishRun(false, "L'installation n'a pas pu être terminée.\r\n\r\ninstallation annulée");
    ticksToResult();
    EXPECT_EQ(ctl(w.progressBar).position, 8);
    EXPECT_TRUE(text::contains(ctl(w.resultText).text, "installation annulée"));
}

TEST_F(Progress, ClosingTheWindowDuringARunOnlyAsks) {
    toProgress();
    setState(8, "Python");
    ticks(1);
    EXPECT_EQ(wndProc(w, winapi::kWmClose, 0, 0), 0);
    EXPECT_TRUE(installState.cancelRequested.load());
    ticks(1);
    EXPECT_EQ(ctl(w.statusText).text, "Python");
    EXPECT_TRUE(fake.quits.empty());
    EXPECT_EQ(w.currentStep, kProgress);
}

// The task has ended but the bar is still on its way to the end: every way of leaving waits for
// the result page instead of ending the program without one, and asks nothing of the ended run.
TEST_F(Progress, LeavingWhileTheBarCatchesUpStillShowsTheResultPage) {
    const struct {
        const char* how;
        std::function<void()> leave;
    } ways[] = {
        {"Annuler", [&] { command(kIdCancel); }},
        {"Échap", [&] { EXPECT_TRUE(key(winapi::kVkEscape)); }},
        {"Alt+A", [&] { EXPECT_TRUE(alt('A')); }},
        {"case de fermeture", [&] { EXPECT_EQ(wndProc(w, winapi::kWmClose, 0, 0), 0); }},
    };
    for (const bool success : {true, false}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.how) + (success ? ", réussite" : ", échec"));
            fake.setText(w.folderEdit, "C:\\Quovina");
            showStep(w, kSummary);
            command(kIdInstall);
            ASSERT_EQ(w.currentStep, kProgress);
            setState(30, "Outils");
            ticks(10);
            finishRun(success, "échec");
            way.leave();
            EXPECT_TRUE(fake.quits.empty());
            EXPECT_FALSE(installState.cancelRequested.load());
            ticks(1);
            EXPECT_EQ(ctl(w.statusText).text, "Outils");
            EXPECT_GT(ticksToResult(), 0);
            EXPECT_EQ(w.currentStep, kResult);
            EXPECT_EQ(ctl(w.progressBar).position, success ? 100 : 30);
            EXPECT_EQ(ctl(w.resultText).text, success ? successText("C:\\Quovina", "installation neuve") : "échec");
            EXPECT_TRUE(fake.quits.empty());
        }
    }
}

TEST_F(Closing, OutsideARunCancelAndTheCloseBoxEndTheProgram) {
    for (const int step : {kWelcome, kFolder, kSummary}) {
        showStep(w, step);
        fake.quits.clear();
        command(kIdCancel);
        EXPECT_EQ(fake.quits, std::vector<int>{0});
        fake.quits.clear();
        wndProc(w, winapi::kWmClose, 0, 0);
        EXPECT_EQ(fake.quits, std::vector<int>{0});
    }
    EXPECT_FALSE(installState.cancelRequested.load());
    EXPECT_TRUE(fake.tasks.empty());
}

TEST_F(Closing, CloseStartsTheLauncherOnlyWhenAskedAndPresent) {
    testutil::TempDir dir;
    toProgress();
    installState.installFolder = "  " + dir.path() + " ";
    finishRun(true);
    ticksToResult();
    ASSERT_EQ(w.currentStep, kResult);

    // Missing launcher: the box, and the window stays.
    command(kIdClose);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].title, "Quovina");
    EXPECT_EQ(fake.boxes[0].text, "Le programme n’a pas pu être lancé.\n\nle lanceur installé est introuvable");
    EXPECT_EQ(fake.boxes[0].flags, 0x10u);
    EXPECT_TRUE(fake.quits.empty());

    // A start that fails shows the system's text.
    const std::string launcher = dir.write("QuovinaLauncher.exe", "MZ");
    fake.startResult = fail("Accès refusé.");
    command(kIdClose);
    ASSERT_EQ(fake.boxes.size(), 2u);
    EXPECT_EQ(fake.boxes[1].text, "Le programme n’a pas pu être lancé.\n\nAccès refusé.");
    EXPECT_TRUE(fake.quits.empty());

    fake.startResult = {};
    command(kIdClose);
    ASSERT_EQ(fake.started.size(), 2u);
    EXPECT_EQ(fake.started[1], std::make_pair(launcher, dir.path()));
    EXPECT_EQ(fake.quits, std::vector<int>{0});
}

TEST_F(Closing, CloseWithTheBoxUncheckedOrAfterAFailureStartsNothing) {
    toProgress();
    finishRun(true);
    ticksToResult();
    EXPECT_TRUE(alt('L'));
    EXPECT_EQ(ctl(w.launchCheck).check, 0);
    EXPECT_TRUE(alt('F'));
    EXPECT_EQ(fake.quits, std::vector<int>{0});
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(fake.boxes.empty());

    // After a failure the box is not offered, whatever its state.
    resetInstallState();
    WizardTest::TearDown();
    FakeWindowSystem f;
    InstallerWindow x;
    f.wizard = &x;
    x.system = &f;
    runWizard(x);
    installState.running.store(true);
    showStep(x, kProgress);
    finishRun(false, "échec");
    for (int i = 0; i < 3; ++i) wndProc(x, winapi::kWmTimer, 1, 0);
    ASSERT_EQ(x.currentStep, kResult);
    EXPECT_FALSE(handleKeyMessage(x, {winapi::kWmSysKeyDown, 'L'}));
    EXPECT_EQ(f.control(x.launchCheck).check, 1);
    EXPECT_TRUE(handleKeyMessage(x, {winapi::kWmKeyDown, winapi::kVkReturn}));  // Enter in the text: Close
    EXPECT_EQ(f.quits, std::vector<int>{0});
    EXPECT_TRUE(f.started.empty());
}

TEST_F(Closing, TheCloseBoxOnTheResultPageEndsWithoutLaunching) {
    toProgress();
    finishRun(true);
    ticksToResult();
    wndProc(w, winapi::kWmClose, 0, 0);
    EXPECT_EQ(fake.quits, std::vector<int>{0});
    EXPECT_TRUE(fake.started.empty());
}

TEST_F(Closing, OtherMessages) {
    // Any timer identifier ticks; destroying stops the timer and quits; the rest is the system's.
    setState(0, "phrase");
    EXPECT_EQ(wndProc(w, winapi::kWmTimer, 7, 0), 0);
    EXPECT_EQ(ctl(w.statusText).text, "phrase");
    EXPECT_EQ(wndProc(w, winapi::kWmCommand, 0x0300 << 16 | kIdFolderEdit, 0), 0);
    EXPECT_EQ(wndProc(w, 0x000F /* WM_PAINT */, 0, 0), std::nullopt);
    EXPECT_TRUE(fake.quits.empty());
    EXPECT_EQ(wndProc(w, winapi::kWmDestroy, 0, 0), 0);
    EXPECT_FALSE(fake.timerRunning);
    EXPECT_EQ(fake.quits, std::vector<int>{0});
}

TEST(CommandLine, OnlyAFirstUninstallArgumentSelectsTheUninstallMode) {
    struct Case {
        std::vector<std::string> args;
        bool uninstall;
    };
    const Case cases[] = {
        {{"setup.exe"}, false},
        {{"setup.exe", "/uninstall"}, true},
        {{"uninstall.exe", "/UNINSTALL"}, true},
        {{"uninstall.exe", "/UnInStAlL", "plus"}, true},
        {{"setup.exe", "-uninstall"}, false},
        {{"setup.exe", "/uninstall "}, false},
        {{"setup.exe", "autre", "/uninstall"}, false},
        {{"/uninstall"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUninstallRequest(c.args), c.uninstall) << text::join(c.args, " ");
}
