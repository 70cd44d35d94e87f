#include <gtest/gtest.h>

#include <algorithm>

#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "provision/sources.hpp"
#include "provision/tools.hpp"
#include "runstate/state.hpp"
#include "standins.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::provision;
using provisiontest::writeFakeTool;

namespace {

// The stage on a context of its own.
Result<void> ensureTools(const std::string& root, const std::string& log) {
    StageContext context{root, log};
    return ensureUniversalTools(context);
}

}  // namespace

#ifndef _WIN32

namespace {

class ToolsStage : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = activeProvisionSources();
        useProvisionMirror("http://127.0.0.1:9");  // nothing listens: a download shows as a failure
        resetStateForRun(root(), "réparation");
    }
    void TearDown() override {
        activeProvisionSources() = saved_;
        installState.running.store(false);
    }
    std::string root() const { return dir_.join("Quovina"); }
    std::string tool(const std::string& name) const { return path::join("Quovina", "program", "tools", name); }
    std::string log() const { return dir_.join(path::join("Quovina", "installation-v2.13.4.log")); }
    std::string calls() const { return platform::readFile(dir_.join("calls")).value_or(""); }

    testutil::TempDir dir_;
    ProvisionSources saved_;
};

}  // namespace

TEST_F(ToolsStage, WorkingToolsAreKeptAndTheirVersionsLogged) {
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp", "deno"})
        writeFakeTool(dir_, tool(std::string(name) + ".exe"), name);
    ASSERT_TRUE(ensureTools(root(), log()));
    const auto text = *platform::readFile(log());
    size_t at = 0;
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp", "deno"}) {
        const std::string line =
            "] " + std::string(name) + ".exe : " + std::string(name) + " version 1.0 (erreur=<nil>)\r\n";
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    const auto state = snapshotState();
    EXPECT_EQ(state.targetPercent, 57);
    EXPECT_EQ(state.statusSentence, "Outils multimédias complets et validés.");
}

TEST_F(ToolsStage, FailingFfmpegDownloadLeavesTheOthersUntouchedAndUnprobed) {
    writeFakeTool(dir_, tool("ffmpeg.exe"), "ffmpeg");  // FFprobe missing: both are fetched again
    writeFakeTool(dir_, tool("yt-dlp.exe"), "yt-dlp");
    writeFakeTool(dir_, tool("deno.exe"), "deno");
    const auto got = ensureTools(root(), log());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("téléchargement de FFmpeg : ")) << got.error().message();
    EXPECT_EQ(calls(), "ffmpeg\n");
    EXPECT_TRUE(platform::readFile(dir_.join(tool("ffmpeg.exe"))));
}

TEST_F(ToolsStage, BrokenYtDlpIsFetchedAgainAndKeptWhenThatFails) {
    for (const char* name : {"ffmpeg", "ffprobe", "deno"}) writeFakeTool(dir_, tool(std::string(name) + ".exe"), name);
    const auto before = writeFakeTool(dir_, tool("yt-dlp.exe"), "yt-dlp", 2);
    const auto content = *platform::readFile(before);
    const auto got = ensureTools(root(), log());
    ASSERT_FALSE(got);
    // The download error comes back without a prefix; the previous file stays as it was.
    EXPECT_FALSE(got.error().message().starts_with("téléchargement")) << got.error().message();
    EXPECT_EQ(*platform::readFile(before), content);
    EXPECT_EQ(calls(), "ffmpeg\nffprobe\nffmpeg\nffprobe\nffmpeg\nffprobe\nyt-dlp\n");
    EXPECT_EQ(snapshotState().statusSentence.find("Téléchargement de yt-dlp"), 0u);
}

#endif  // _WIN32

#ifdef _WIN32

// The stage under Wine with real Windows builds of FFmpeg and FFprobe from the local mirror
// (tests/e2e/provision/run provides it: QUOVINA_TEST_TOOLS_MIRROR and QUOVINA_TEST_TOOLS_DIGESTS).
TEST(ToolsUnderWine, WindowsBuildsFromTheMirrorThenKept) {
    const auto base = platform::getEnv("QUOVINA_TEST_TOOLS_MIRROR");
    const auto digests = platform::getEnv("QUOVINA_TEST_TOOLS_DIGESTS");
    if (!base || !digests) GTEST_SKIP() << "pas de miroir des outils Windows";
    const ProvisionSources saved = activeProvisionSources();
    useProvisionMirror(*base);
    ASSERT_TRUE(loadProvisionDigests(*digests));

    testutil::TempDir dir;
    const auto root = dir.join("Quovina");
    const auto log = path::join(root, "installation-v2.13.4.log");
    resetStateForRun(root, "installation neuve");
    const auto first = ensureTools(root, log);
    activeProvisionSources() = saved;
    ASSERT_TRUE(first) << first.error().message();
    auto text = *platform::readFile(log);
    size_t at = 0;
    for (const char* line :
         {"] Empreinte SHA-256 vérifiée : ffmpeg-8.1.2-essentials_build.zip\r\n", "] ffmpeg.exe : ffmpeg version ",
          "] ffprobe.exe : ffprobe version ", "] Empreinte SHA-256 vérifiée : yt-dlp.exe\r\n",
          "] yt-dlp.exe : 2026.07.04 (erreur=<nil>)\r\n",
          "] Empreinte SHA-256 vérifiée : deno-x86_64-pc-windows-msvc.zip\r\n",
          "] deno.exe : deno 2.9.3 (stand-in) (erreur=<nil>)\r\n"}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    for (const char* left : {".installation-v2.13.4-ffmpeg", ".installation-v2.13.4-deno",
                             "program\\tools\\ffmpeg.exe.previous", "program\\tools\\yt-dlp.exe.download"})
        EXPECT_FALSE(platform::fileInfo(path::join(root, left))) << left;

    // Everything works now: nothing is fetched, the four versions are logged again.
    ASSERT_TRUE(platform::writeFile(log, ""));
    resetStateForRun(root, "mise à jour et contrôle");
    ASSERT_TRUE(ensureTools(root, log));
    text = *platform::readFile(log);
    EXPECT_EQ(text.find("Empreinte"), std::string::npos) << text;
    EXPECT_EQ(snapshotState().targetPercent, 57);
    installState.running.store(false);
}

#endif  // _WIN32
