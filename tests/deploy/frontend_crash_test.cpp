// The frontend transaction stopped dead at each of its steps, in a child copy of this test
// program: natively by the SIGKILL of the QUOVINA_CRASH_AT hook, under Windows (Wine) by
// TerminateProcess from a hook that only this test program installs. After every kill each of the
// three executables and launcher.json must be its whole previous or whole new version (an
// executable may be missing only while its previous version waits in the staging folder), and the
// next transaction, failed or not, must leave nothing missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "deploy/fakes.hpp"
#include "deploy/frontend.hpp"
#include "fsutil/files.hpp"
#include "fsutil/replace.hpp"
#include "platform/crashpoint.hpp"
#include "platform/process.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

using namespace quovina;
using deploytest::peBlob;

namespace {

constexpr const char* kRootVariable = "QUOVINA_TEST_FRONTEND_CRASH_ROOT";
const std::vector<std::string> kExecutables = {"QuovinaApp.exe", "QuovinaLauncher.exe", "uninstall.exe"};

std::vector<deploy::FrontendFile> frontendFiles(char generation, size_t extra) {
    return {{"QuovinaApp.exe", peBlob(120000 + extra, generation)},
            {"QuovinaLauncher.exe", peBlob(110000 + extra, generation)},
            {"uninstall.exe", peBlob(100000 + extra, generation)}};
}
std::string launcherJson(const std::string& root) {
    return encodeLauncherConfig({path::join(root, "QuovinaApp.exe"), {}, root});
}

// What a run does at 86-87 % with these files: the transaction, then launcher.json. The point
// after each move-in stands for "after the rename, before the next step".
Result<void> finalize(const std::string& root, const std::vector<deploy::FrontendFile>& files) {
    const auto afterMoveIn = [](const deploy::FrontendReplacement& record) {
        platform::crashPoint(("après le remplacement de " + record.name).c_str());
    };
    if (auto done =
            deploy::replaceFrontendFiles(root, path::join(root, "installation-v2.13.4.log"), files, {}, afterMoveIn);
        !done)
        return done;
    return fsutil::writeFileReplacing(path::join(root, "launcher.json"), launcherJson(root), 0644);
}

#ifdef _WIN32
// The Windows build's crashPoint calls this only once the child body below has installed it.
void terminateAtChosenPoint(const char* label) {
    static const long crashAt = std::strtol(platform::getEnv("QUOVINA_CRASH_AT").value_or("0").c_str(), nullptr, 10);
    static long calls = 0;
    if (++calls != crashAt) return;
    std::fprintf(stderr, "arrêt forcé au point %ld : %s\n", calls, label);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 137);
}
#endif

}  // namespace

// Runs only as the child of the test below, which names the prepared folder.
TEST(FrontendCrashChild, Body) {
    const auto root = platform::getEnv(kRootVariable);
    if (!root) GTEST_SKIP() << "corps du processus enfant de FrontendCrash";
#ifdef _WIN32
    platform::crashHook = &terminateAtChosenPoint;
#endif
    const auto done = finalize(*root, frontendFiles('n', 0));
    ASSERT_TRUE(done) << done.error().message();
}

class FrontendCrash : public deploytest::DeployTest {
protected:
    std::string at(std::string_view name) const { return path::join(root_, name); }
    std::string read(std::string_view name) const { return platform::readFile(at(name)).value_or("<absent>"); }

    void prepareOldInstallation() {
        ASSERT_TRUE(platform::removeAll(root_));
        ASSERT_TRUE(platform::createDirectories(root_));
        for (const auto& file : oldFiles_) ASSERT_TRUE(platform::writeFile(at(file.name), file.bytes));
        ASSERT_TRUE(platform::writeFile(at("launcher.json"), "{\"target\":\"ancien\"}"));
    }

    // The faults of the folder: targets that are neither whole version, or missing with no
    // previous version waiting under the transaction's backup name.
    std::vector<std::string> faults(bool missingAllowed) const {
        std::vector<std::string> found;
        for (size_t i = 0; i < kExecutables.size(); ++i) {
            const auto& name = kExecutables[i];
            const std::string now = read(name);
            if (now == oldFiles_[i].bytes || now == newFiles_[i].bytes) continue;
            const auto aside = platform::readFile(path::join(at(".finalisation-v2.13.4"), name + ".previous"));
            if (now == "<absent>" && missingAllowed && aside && *aside == oldFiles_[i].bytes) continue;
            found.push_back(name + (now == "<absent>" ? " absent" : " ni ancien ni nouveau"));
        }
        const std::string config = read("launcher.json");
        if (config != "{\"target\":\"ancien\"}" && config != launcherJson(root_)) found.push_back("launcher.json");
        return found;
    }

    testutil::TempDir dir_;
    std::string root_ = dir_.join("Quovina");
    std::vector<deploy::FrontendFile> oldFiles_ = frontendFiles('o', 1);
    std::vector<deploy::FrontendFile> newFiles_ = frontendFiles('n', 0);
};

TEST_F(FrontendCrash, KilledAtEveryStepEachExecutableIsWholeAndTheNextRunRepairs) {
    // The parent's own hook reads the environment once, at its first point: here, before the
    // children's variables are set.
    prepareOldInstallation();
    std::vector<std::string> labels;
    bool completed = false;
    for (long n = 1; n <= 40 && !completed; ++n) {
        prepareOldInstallation();
        platform::setEnv(kRootVariable, root_);
        platform::setEnv("QUOVINA_CRASH_AT", std::to_string(n));
        const auto child = platform::runCaptured(platform::executablePath(),
                                                 {"--gtest_filter=FrontendCrashChild.Body", "--gtest_brief=1"});
        platform::setEnv(kRootVariable, std::nullopt);
        platform::setEnv("QUOVINA_CRASH_AT", std::nullopt);

        const std::string marker = "arrêt forcé au point " + std::to_string(n) + " : ";
        const size_t found = child.output.find(marker);
        if (found == std::string::npos) {
            // Past the last point: the child ran the whole transaction.
            completed = true;
            ASSERT_TRUE(child.status) << child.output;
            EXPECT_TRUE(faults(false).empty()) << text::join(faults(false), ", ");
            for (size_t i = 0; i < kExecutables.size(); ++i) EXPECT_EQ(read(kExecutables[i]), newFiles_[i].bytes);
            break;
        }
        const size_t end = child.output.find('\n', found);
        // Under Windows the child's standard error is in text mode: the line ends in \r\n.
        const std::string label(
            text::trim(std::string_view(child.output).substr(found + marker.size(), end - found - marker.size())));
        labels.push_back(label);
        EXPECT_FALSE(child.status) << label;
        const auto afterKill = faults(true);
        EXPECT_TRUE(afterKill.empty()) << "point " << n << " (" << label << ") : " << text::join(afterKill, ", ");

        // A next run that fails before moving anything (a damaged new file) must not lose the
        // previous version kept in the staging folder.
        auto damaged = newFiles_;
        damaged[2].bytes = "MZ tronqué";
        EXPECT_FALSE(finalize(root_, damaged));
        const auto afterFailure = faults(false);
        EXPECT_TRUE(afterFailure.empty())
            << "point " << n << " (" << label << "), puis échec : " << text::join(afterFailure, ", ");

        const auto repaired = finalize(root_, newFiles_);
        ASSERT_TRUE(repaired) << label << " : " << repaired.error().message();
        for (size_t i = 0; i < kExecutables.size(); ++i)
            EXPECT_EQ(read(kExecutables[i]), newFiles_[i].bytes) << "point " << n << " (" << label << ")";
        EXPECT_EQ(read("launcher.json"), launcherJson(root_));
        EXPECT_FALSE(platform::fileInfo(at(".finalisation-v2.13.4")));
    }
    EXPECT_TRUE(completed);
    // Three staged writes, for each executable its move aside, its move in and the moment after,
    // then launcher.json's write and rename.
    ASSERT_EQ(labels.size(), 14u) << text::join(labels, "\n");
    EXPECT_TRUE(text::startsWith(labels[3], "renommage " + at("QuovinaApp.exe") + " -> ")) << labels[3];
    EXPECT_EQ(labels[11], "après le remplacement de uninstall.exe");
}
