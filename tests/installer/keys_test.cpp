// The keyboard filter: Tab order per page, Alt letters, Enter and Escape.
#include <gtest/gtest.h>

#include <map>

#include "wizard_fixture.hpp"

using namespace quovina;
using namespace quovina::installer;
using namespace quovina::installer::testing;

namespace {

using Keys = WizardTest;

// The page shown with the run's outcome where it matters.
void enterPage(InstallerWindow& w, int step, bool succeeded) {
    installState.succeeded.store(succeeded);
    installState.running.store(step == kProgress);
    showStep(w, step);
}

}  // namespace

TEST_F(Keys, TabWalksThePageOrderBothWaysAndWraps) {
    struct Case {
        int step;
        bool succeeded;
        std::vector<Handle InstallerWindow::*> order;
    };
    using W = InstallerWindow;
    const Case cases[] = {
        {kWelcome, false, {&W::welcomeText, &W::nextButton, &W::cancelButton}},
        {kFolder, false, {&W::folderEdit, &W::browseButton, &W::previousButton, &W::nextButton, &W::cancelButton}},
        {kSummary, false, {&W::summaryText, &W::desktopCheck, &W::previousButton, &W::installButton, &W::cancelButton}},
        {kProgress, false, {&W::statusText, &W::cancelButton}},
        {kResult, true, {&W::resultText, &W::launchCheck, &W::closeButton}},
        {kResult, false, {&W::resultText, &W::closeButton}},
    };
    for (const auto& c : cases) {
        enterPage(w, c.step, c.succeeded);
        const size_t n = c.order.size();
        ASSERT_EQ(fake.focus, w.*c.order[0]) << "page " << c.step;
        for (size_t i = 1; i <= n; ++i) {
            EXPECT_TRUE(key(winapi::kVkTab));
            EXPECT_EQ(fake.focus, w.*c.order[i % n]) << "page " << c.step << " tab " << i;
        }
        fake.shift = true;
        for (size_t i = 1; i <= n; ++i) {
            EXPECT_TRUE(key(winapi::kVkTab));
            EXPECT_EQ(fake.focus, w.*c.order[(n * 2 - i) % n]) << "page " << c.step << " shift+tab " << i;
        }
        // From outside the page's order: the first element forwards, the last backwards.
        fake.focus = w.progressLabel;
        key(winapi::kVkTab);
        EXPECT_EQ(fake.focus, w.*c.order[n - 1]);
        fake.shift = false;
        fake.focus = 0;
        key(winapi::kVkTab);
        EXPECT_EQ(fake.focus, w.*c.order[0]);
    }
}

TEST_F(Keys, AltLettersActOnlyWhereTheirControlIsOnThePage) {
    // Handled letters per page; every other letter in A..Z is left to the system.
    const std::map<std::pair<int, bool>, std::string> active = {
        {{kWelcome, false}, "AS"}, {{kFolder, false}, "APRS"}, {{kSummary, false}, "ACIP"},
        {{kProgress, false}, "A"}, {{kResult, true}, "FL"},    {{kResult, false}, "F"},
    };
    for (const auto& [page, letters] : active) {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            // A fresh window per press: a handled letter changes the page or ends the program.
            FakeWindowSystem f;
            InstallerWindow x;
            f.wizard = &x;
            x.system = &f;
            resetInstallState();
            runWizard(x);
            enterPage(x, page.first, page.second);
            const bool handled = handleKeyMessage(x, {winapi::kWmSysKeyDown, static_cast<uintptr_t>(letter)});
            EXPECT_EQ(handled, letters.find(letter) != std::string::npos) << "page " << page.first << " Alt+" << letter;
        }
    }
    resetInstallState();
}

TEST_F(Keys, AltLettersClickTheirControl) {
    EXPECT_TRUE(alt('S'));
    EXPECT_EQ(w.currentStep, kFolder);
    fake.setText(w.folderEdit, "C:\\Quovina");
    EXPECT_TRUE(alt('S'));
    EXPECT_EQ(w.currentStep, kSummary);
    EXPECT_TRUE(alt('C'));
    EXPECT_EQ(ctl(w.desktopCheck).check, 0);
    EXPECT_TRUE(alt('P'));
    EXPECT_EQ(w.currentStep, kFolder);
    EXPECT_TRUE(alt('S'));
    EXPECT_TRUE(alt('I'));
    EXPECT_EQ(w.currentStep, kProgress);
    ASSERT_EQ(fake.tasks.size(), 1u);
    EXPECT_FALSE(fake.tasks[0].second);
    // Page 3: Alt+A asks to stop; Alt+S, Alt+P and Alt+F do nothing.
    EXPECT_FALSE(alt('S'));
    EXPECT_FALSE(alt('P'));
    EXPECT_FALSE(alt('F'));
    EXPECT_TRUE(alt('A'));
    EXPECT_TRUE(installState.cancelRequested.load());
    EXPECT_EQ(w.currentStep, kProgress);
    EXPECT_TRUE(fake.quits.empty());
}

TEST_F(Keys, EnterClicksTheFocusedButtonOrThePageDefault) {
    // Page 0: Enter in the text is Next.
    EXPECT_TRUE(key(winapi::kVkReturn));
    EXPECT_EQ(w.currentStep, kFolder);
    // Page 1: Enter in the field is Next, with the folder check.
    fake.setText(w.folderEdit, "Quovina");
    key(winapi::kVkReturn);
    EXPECT_EQ(w.currentStep, kFolder);
    EXPECT_EQ(fake.boxes.size(), 1u);
    fake.setText(w.folderEdit, "C:\\Quovina");
    key(winapi::kVkReturn);
    EXPECT_EQ(w.currentStep, kSummary);
    // Page 2: Enter on the box toggles it and stays; on Previous goes back.
    key(winapi::kVkTab);
    ASSERT_EQ(fake.focus, w.desktopCheck);
    key(winapi::kVkReturn);
    EXPECT_EQ(ctl(w.desktopCheck).check, 0);
    EXPECT_EQ(w.currentStep, kSummary);
    key(winapi::kVkTab);
    ASSERT_EQ(fake.focus, w.previousButton);
    key(winapi::kVkReturn);
    EXPECT_EQ(w.currentStep, kFolder);
    // Back on page 2, Enter in the summary starts the install.
    key(winapi::kVkReturn);
    ASSERT_EQ(w.currentStep, kSummary);
    ASSERT_EQ(fake.focus, w.summaryText);
    key(winapi::kVkReturn);
    EXPECT_EQ(w.currentStep, kProgress);
    EXPECT_EQ(fake.tasks.size(), 1u);
    // Page 3: Enter in the status text does nothing, but the key is taken.
    EXPECT_TRUE(key(winapi::kVkReturn));
    EXPECT_FALSE(installState.cancelRequested.load());
    EXPECT_EQ(w.currentStep, kProgress);
}

TEST_F(Keys, EscapeCancelsOrClosesPerPage) {
    for (const int step : {kWelcome, kFolder, kSummary}) {
        fake.quits.clear();
        showStep(w, step);
        EXPECT_TRUE(key(winapi::kVkEscape));
        EXPECT_EQ(fake.quits, std::vector<int>{0}) << "page " << step;
    }
    fake.quits.clear();
    installState.running.store(true);
    showStep(w, kProgress);
    key(winapi::kVkEscape);
    EXPECT_TRUE(installState.cancelRequested.load());
    EXPECT_TRUE(fake.quits.empty());

    installState.running.store(false);
    installState.succeeded.store(false);
    showStep(w, kResult);
    key(winapi::kVkEscape);
    EXPECT_EQ(fake.quits, std::vector<int>{0});
}

TEST_F(Keys, OtherKeysReachTheFocusedControl) {
    command(kIdNext);
    EXPECT_FALSE(key('X'));
    EXPECT_FALSE(key(0x25));  // arrow
    EXPECT_FALSE(alt('T'));   // beyond the handled range
    EXPECT_FALSE(alt('B'));
    EXPECT_FALSE(handleKeyMessage(w, {0x0102 /* WM_CHAR */, '\t'}));
    EXPECT_FALSE(handleKeyMessage(w, {winapi::kWmSysKeyDown, winapi::kVkTab}));
    EXPECT_EQ(fake.focus, w.folderEdit);
    EXPECT_EQ(w.currentStep, kFolder);
}

TEST_F(Keys, ComingBackToTheWindowFocusesThePageText) {
    command(kIdNext);
    key(winapi::kVkTab);
    key(winapi::kVkTab);
    ASSERT_EQ(fake.focus, w.previousButton);
    EXPECT_EQ(wndProc(w, winapi::kWmSetFocus, 0, 0), 0);
    EXPECT_EQ(fake.focus, w.folderEdit);
}
