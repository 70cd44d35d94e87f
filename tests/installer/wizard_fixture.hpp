#pragma once
// A wizard opened on the recording window system, with the shared install state as at program
// start; helpers press keys and play the install task's part.

#include <gtest/gtest.h>

#include <optional>

#include "fake_window.hpp"
#include "runstate/state.hpp"
#include "testutil/tempdir.hpp"

namespace quovina::installer::testing {

inline void resetInstallState() {
    installState.running.store(false);
    installState.cancelRequested.store(false);
    installState.finished.store(false);
    installState.succeeded.store(false);
    std::lock_guard guard(installState.lock);
    installState.targetPercent = 0;
    installState.statusSentence = "Prêt.";
    installState.resultMessage.clear();
    installState.installFolder.clear();
    installState.executedMode.clear();
}

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetInstallState();
#ifndef _WIN32
        // The folder field starts from the uninstall entry: none here unless a test writes one.
        registry_.emplace("QUOVINA_REGISTRY_FILE", registryDir_.join("registre.txt"));
#endif
        fake.wizard = &w;
        w.system = &fake;
        beforeStart();
        runWizard(w);
    }
    // What the machine holds before the program starts.
    virtual void beforeStart() {}
    void TearDown() override { resetInstallState(); }

    FakeControl& ctl(Handle h) { return fake.control(h); }
    bool key(uintptr_t vk) { return handleKeyMessage(w, {winapi::kWmKeyDown, vk}); }
    bool alt(char letter) { return handleKeyMessage(w, {winapi::kWmSysKeyDown, static_cast<uintptr_t>(letter)}); }
    void command(int id) { (void)wndProc(w, winapi::kWmCommand, static_cast<uintptr_t>(id), 0); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) (void)wndProc(w, winapi::kWmTimer, kTimerId, 0);
    }

    // Page 2 with a folder typed on page 1.
    void toSummary(const std::string& folder = "C:\\Quovina") {
        command(kIdNext);
        fake.setText(w.folderEdit, folder);
        command(kIdNext);
        ASSERT_EQ(w.currentStep, kSummary);
    }
    // Page 3: Install pressed.
    void toProgress(const std::string& folder = "C:\\Quovina") {
        toSummary(folder);
        command(kIdInstall);
        ASSERT_EQ(w.currentStep, kProgress);
    }
    // The install task's end, in its order: outcome, running, finished.
    void finishRun(bool success, const std::string& failureText = {}) {
        if (!success) {
            std::lock_guard guard(installState.lock);
            installState.resultMessage = failureText;
        }
        installState.succeeded.store(success);
        installState.running.store(false);
        installState.finished.store(true);
    }
    // Ticks until page 4 or the limit; returns the ticks taken.
    int ticksToResult(int limit = 500) {
        int n = 0;
        while (w.currentStep != kResult && n < limit) ticks(1), ++n;
        return n;
    }

    FakeWindowSystem fake;
    InstallerWindow w;

private:
    testutil::TempDir registryDir_;
    std::optional<testutil::EnvOverride> registry_;
};

}  // namespace quovina::installer::testing
