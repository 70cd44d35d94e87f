#include <gtest/gtest.h>

#include <chrono>

#include "blocker.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "fsutil/timing.hpp"
#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace std::chrono_literals;

namespace {

// Retries cost milliseconds instead of the product's 200 ms.
class Replace : public ::testing::Test {
protected:
    void SetUp() override { fsutil::timing().retryWait = 10ms; }
    void TearDown() override { fsutil::timing() = fsutil::Timing{}; }
    testutil::TempDir dir;
};

#ifdef _WIN32
constexpr bool kTargetMustExist = true;
#else
constexpr bool kTargetMustExist = false;
#endif

}  // namespace

TEST(Sha256, KnownDigestsAndChunkedFiles) {
    EXPECT_EQ(platform::toHex(platform::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::toHex(platform::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testutil::TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const auto file = dir.write("gros.bin", big);
    EXPECT_EQ(*platform::sha256File(file), platform::sha256(big));
    EXPECT_FALSE(platform::sha256File(dir.join("absent")));
}

TEST_F(Replace, RenameWaitsUntilTheTargetIsFreed) {
    const auto from = dir.write("neuf.exe", "nouveau");
    const auto to = dir.join("app.exe");
    if (kTargetMustExist) dir.write("app.exe", "ancien");
    testutil::RenameBlocker blocker(to);
    // Freed during the third wait: the fourth attempt succeeds and no more waits follow.
    int pauses = 0;
    fsutil::timing().retryPause = [&](std::chrono::milliseconds) {
        if (++pauses == 3) blocker.release();
    };
    const auto renamed = fsutil::renameWithRetry(from, to);
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(*platform::readFile(to), "nouveau");
    EXPECT_FALSE(fsutil::fileExists(from));
}

// The attempts are counted through the pause that follows each failure, the last one included.
TEST_F(Replace, OperationsThatNeverSucceedGiveTheLastSystemErrorAfterTheirAttempts) {
    int pauses = 0;
    fsutil::timing().retryPause = [&](std::chrono::milliseconds wait) {
        EXPECT_EQ(wait, 10ms);
        ++pauses;
    };
    const auto from = dir.write("neuf.exe", "nouveau");
    const auto to = dir.join("app.exe");
    if (kTargetMustExist) dir.write("app.exe", "ancien");
    {
        testutil::RenameBlocker blocker(to);
        const auto renamed = fsutil::renameWithRetry(from, to);
        ASSERT_FALSE(renamed);
        EXPECT_NE(renamed.error().message().find("app.exe"), std::string::npos) << renamed.error().message();
        EXPECT_EQ(pauses, 30);
        EXPECT_EQ(*platform::readFile(from), "nouveau");
    }

    // A folder where the file should be: every write fails.
    pauses = 0;
    const auto folder = dir.join("dossier");
    ASSERT_TRUE(platform::createDirectories(path::join(folder, "contenu")));
    EXPECT_FALSE(fsutil::writeFileWithRetry(folder, "x", 0644));
    EXPECT_EQ(pauses, 25);
}

TEST_F(Replace, CopyAtomicCreatesOrReplacesWithoutLeftovers) {
    const auto source = dir.write("src/ffmpeg.exe", "version 2");
    const auto destination = dir.join(path::join("tools", "ffmpeg.exe"));
    ASSERT_TRUE(platform::createDirectories(path::dirName(destination)));
    ASSERT_TRUE(fsutil::copyFileAtomic(source, destination));
    EXPECT_EQ(*platform::readFile(destination), "version 2");

    dir.write("src/ffmpeg.exe", "version 3");
    dir.write("tools/ffmpeg.exe.previous", "reste d'une panne");
    ASSERT_TRUE(fsutil::copyFileAtomic(source, destination));
    EXPECT_EQ(*platform::readFile(destination), "version 3");
    EXPECT_FALSE(fsutil::fileExists(destination + ".new"));
    EXPECT_FALSE(fsutil::fileExists(destination + ".previous"));
}

TEST_F(Replace, CopyAtomicThatCannotMoveKeepsTheOldFileAndTheNewOneBeside) {
    const auto source = dir.write("src/yt-dlp.exe", "nouveau");
    const auto destination = dir.write("tools/yt-dlp.exe", "ancien");
    // Windows: the running old executable; POSIX: its backup name taken by a folder.
    testutil::RenameBlocker blocker(kTargetMustExist ? destination : destination + ".previous");
    ASSERT_FALSE(fsutil::copyFileAtomic(source, destination));
    blocker.release();
    EXPECT_EQ(*platform::readFile(destination), "ancien");
    EXPECT_EQ(*platform::readFile(destination + ".new"), "nouveau");
}

TEST_F(Replace, EmbeddedFileIsWrittenVerifiedAndReplacesTheOldOne) {
    const auto target = dir.join(path::join("program", "app", "worker.py"));
    ASSERT_TRUE(fsutil::writeEmbeddedFileVerified(target, "print('V2.13.3')\n", 0644));
    EXPECT_EQ(*platform::readFile(target), "print('V2.13.3')\n");

    // A backup left by an interrupted earlier run is discarded, not restored.
    dir.write("program/app/worker.py.v2134-previous", "vieux reste");
    dir.write("program/app/worker.py.v2134-new", "autre reste");
    ASSERT_TRUE(fsutil::writeEmbeddedFileVerified(target, "print('V2.13.4')\n", 0644));
    EXPECT_EQ(*platform::readFile(target), "print('V2.13.4')\n");
    EXPECT_FALSE(fsutil::fileExists(target + ".v2134-previous"));
    EXPECT_FALSE(fsutil::fileExists(target + ".v2134-new"));
}

TEST_F(Replace, EmbeddedFileWhoseMoveFailsLeavesTheInstalledOneInPlace) {
    const auto target = dir.write("app/server.py", "ancien");
    // POSIX stand-in: the backup name is a folder that the clean-up cannot delete.
    testutil::RenameBlocker blocker(kTargetMustExist ? target : target + ".v2134-previous");
    ASSERT_FALSE(fsutil::writeEmbeddedFileVerified(target, "nouveau", 0644));
    blocker.release();
    EXPECT_EQ(*platform::readFile(target), "ancien");
}

// The file damaged once in place (a filter driver, a failing disk): the second digest refuses it
// and the old file comes back.
TEST_F(Replace, EmbeddedFileDamagedAfterItsMoveIsUndone) {
    const auto target = dir.write("app/server.py", "ancien");
    const auto outcome = fsutil::writeEmbeddedFileVerified(target, "nouveau", 0644, [](const std::string& placed) {
        ASSERT_TRUE(platform::writeFile(placed, "nouveaU"));
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), fsutil::kInstalledMismatch);
    EXPECT_EQ(*platform::readFile(target), "ancien");
    EXPECT_FALSE(fsutil::fileExists(target + ".v2134-previous"));
    EXPECT_FALSE(fsutil::fileExists(target + ".v2134-new"));
}

TEST(ValidatePE, SignatureAndSize) {
    testutil::TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        std::string error;  // empty: passes
    };
    const std::vector<Case> cases = {
        {"ok.exe", "MZ" + std::string(99998, '\0'), ""},
        {"petit.exe", "MZ" + std::string(99997, '\0'), "exécutable anormalement petit : 99999 octets"},
        {"minuscule.exe", "mz" + std::string(200000, '\0'), "signature exécutable MZ absente"},
        {"texte.exe", "<html>", "signature exécutable MZ absente"},
    };
    for (const auto& c : cases) {
        const auto result = fsutil::validatePE(dir.write(c.name, c.content));
        if (c.error.empty())
            EXPECT_TRUE(result) << c.name << " : " << result.error().message();
        else
            EXPECT_EQ(result ? std::string("succès") : result.error().message(), c.error) << c.name;
    }
    // Too short to hold a signature, or missing: the reader's own error.
    EXPECT_FALSE(fsutil::validatePE(dir.write("vide.exe", "")));
    EXPECT_FALSE(fsutil::validatePE(dir.write("un.exe", "M")));
    const auto missing = fsutil::validatePE(dir.join("absent.exe"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("absent.exe"), std::string::npos);
}
